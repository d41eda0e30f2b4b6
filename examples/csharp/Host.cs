// A small C# host of the library: it connects, runs commands (one answering
// the controller's question through the reply hand-back), reads the
// controller's error, loads and saves a program with question and progress
// delegates and a communication log, and disconnects.
//   mono Host.exe DESCRIPTOR PROGRAM_FILE SAVE_FILE LOG_FILE
// Exits with 1 at the first result that is not as expected.
using System;
using System.IO;

// Tells a question from a piece of a longer line. In a command's callback the
// library has no rule for questions: a line without a line end is either one
// the controller left open for an answer (it comes once the command's
// time-out has run out on it), or a piece of a line longer than a piece
// (4095 bytes), whose rest follows. A question starts a line and is shorter
// than a piece.
class Pieces
{
    const int PieceMax = 4095;
    bool atLineStart = true;

    public bool IsQuestion(string piece)
    {
        bool open = !piece.EndsWith("\n");
        bool question = open && atLineStart && piece.Length < PieceMax;
        // What follows a piece without a line end continues its line, unless
        // it was a question, which the answer ends.
        atLineStart = !open || question;
        return question;
    }
}

static class Host
{
    static int failures = 0;

    static void Check(bool ok, string what)
    {
        Console.WriteLine((ok ? "ok    " : "FAIL  ") + what);
        if (!ok) failures++;
    }

    static int Main(string[] args)
    {
        if (args.Length < 4)
        {
            Console.Error.WriteLine("usage: Host DESCRIPTOR PROGRAM_FILE SAVE_FILE LOG_FILE");
            return 2;
        }
        string descriptor = args[0], program = args[1], saved = args[2], log = args[3];

        Check(Lumo.Version() == "1.0.1.107", "LumoVersion: " + Lumo.Version());

        IntPtr none;
        Check(Lumo.LumoConnect(Lumo.Bytes("TCPIP 10.0.0.5"), out none) == -1 &&
              Lumo.LastError(IntPtr.Zero) == "LumoConnect() bad commu_port",
              "a malformed descriptor: " + Lumo.LastError(IntPtr.Zero));

        IntPtr handle;
        if (Lumo.LumoConnect(Lumo.Bytes(descriptor), out handle) != 0)
        {
            Console.Error.WriteLine(Lumo.LastError(IntPtr.Zero));
            return 1;
        }

        byte[] response = new byte[4096];
        int rc = Lumo.LumoCommand(handle, Lumo.Bytes("type 6 * 7"), response, response.Length, 3000);
        Check(rc == 0 && Lumo.Text(response) == "42\r\n", "LumoCommand: " + Lumo.Text(response).Trim());

        // The line callback answers the controller's question; the reply stays
        // valid in unmanaged memory until the callback has returned.
        using (var reply = new Lumo.Reply())
        {
            string answered = null;
            int replies = 0, received = 0;
            var pieces = new Pieces();
            Lumo.LineCallback onLine = (IntPtr line, ref IntPtr replyOut, IntPtr h) =>
            {
                string text = Lumo.Text(line);
                if (pieces.IsQuestion(text))
                {
                    replyOut = reply.Set("1\r\n");
                    replies++;
                }
                if (text.StartsWith("Answer:")) answered = text;
                received += text.Length;
                if (h != handle) Check(false, "line callback gets the handle: " + text.Trim());
                return 1;
            };
            rc = Lumo.LumoCommandWithCallback(handle, Lumo.Bytes("ASK"), 500, onLine);
            Check(rc == 0 && answered == "Answer: 1\r\n" && replies == 1,
                  "LumoCommandWithCallback answers ASK");
            // A line longer than a piece comes in pieces without a line end;
            // none of them is a question.
            replies = received = 0;
            rc = Lumo.LumoCommandWithCallback(handle, Lumo.Bytes("LINES 1 5000"), 500, onLine);
            GC.KeepAlive(onLine);
            Check(rc == 0 && replies == 0 && received == 5002,
                  "a 5000-byte line in pieces, none answered: " + received + " bytes, " +
                      replies + " replies");
        }

        Lumo.LumoCommand(handle, Lumo.Bytes("FROBNICATE"), null, 0, 3000);
        byte[] error = new byte[1024];
        rc = Lumo.LumoGetQorError(handle, error, (uint)error.Length, 3000);
        Check(rc == 0 && Lumo.Text(error).Trim() == "Unknown command",
              "LumoGetQorError: " + Lumo.Text(error).Trim());

        rc = Lumo.LumoCommand(handle, Lumo.Bytes("WAIT 1500"), response, response.Length, 200);
        Check(rc == -1 && Lumo.LastError(handle) == "LumoCommand() command timeout.",
              "a time-out: " + Lumo.LastError(handle));
        Lumo.LumoCommand(handle, Lumo.Bytes(""), null, 0, 5000);  // let the prompt pass

        int lastDone = 0, finals = 0;
        Lumo.ProgressCallback onProgress = (done, total, h) =>
        {
            if (done < 0) finals++; else lastDone = done;
        };
        using (var answer = new Lumo.Reply())
        {
            // Answers "Are you sure ?" with 1 (the tables would answer 0).
            Lumo.QuestionCallback onQuestion = (IntPtr question, ref IntPtr answerOut, IntPtr h) =>
            {
                string text = Lumo.Text(question);
                if (text.Length > 0) Console.WriteLine("      controller: " + text.TrimEnd());
                if (!text.StartsWith("Are you sure")) return 0;
                answerOut = answer.Set("1\r\n");
                return 1;
            };
            Check(Lumo.LumoStartLog(handle, Lumo.Bytes(log)) == 0, "LumoStartLog");
            for (int round = 0; round < 2; round++)
            {
                rc = Lumo.LumoLoad(handle, Lumo.Bytes(program), null, 500, onQuestion, onProgress);
                Check(rc == 0, "LumoLoad " + (round + 1));
            }
            rc = Lumo.LumoSave(handle, Lumo.Bytes(saved), null, Lumo.Bytes("/Q"), 5000,
                               onQuestion, onProgress);
            Check(rc == 0, "LumoSave");
            Check(Lumo.LumoStopLog(handle) == 0, "LumoStopLog");
            GC.KeepAlive(onQuestion);
        }
        GC.KeepAlive(onProgress);
        Check(finals == 3 && lastDone > 0, "progress: " + finals + " transfers ended");
        Check(File.Exists(saved) && Convert.ToBase64String(File.ReadAllBytes(saved)) ==
                  Convert.ToBase64String(File.ReadAllBytes(program)),
              "the saved file is the loaded one");
        Check(File.ReadAllText(log).Contains("======== RCC LOG ======="), "the log has its header");

        rc = Lumo.LumoLoad(handle, null, null, 5000, null, null);
        Check(rc == -1 && Lumo.LastError(handle).EndsWith("] It failed in Open of the file. "),
              "a load without a file: " + Lumo.LastError(handle));

        Check(Lumo.LumoDisconnect(handle) == 0, "LumoDisconnect");
        Check(Lumo.LumoDisconnect(handle) == -1, "LumoDisconnect again: " + Lumo.LastError(IntPtr.Zero));
        Check(Lumo.LumoDisconnectAll() == 0, "LumoDisconnectAll");
        return failures == 0 ? 0 : 1;
    }
}
