// Lumo.cs: the complete C# binding of Lumo.dll / liblumo.so.
//
// Add this file to your project. The host process must be 32-bit on Windows
// (<PlatformTarget>x86</PlatformTarget>), since Lumo.dll is a 32-bit DLL.
// Every function returns 0 for success and -1 for failure; after a failure
// Lumo.LastError(handle) gives the library's text.
//
// Texts cross the boundary as NUL-terminated bytes without any conversion,
// so the binding passes byte[] and lets you choose the encoding: Lumo.Bytes
// and Lumo.Text use Lumo.Encoding, Latin-1 unless you set another (every
// byte is one character, so nothing is lost either way).
//
// Callbacks: the library calls them on the thread that made the call, before
// the call returns. Keep the delegate in a variable for as long as the call
// runs (the garbage collector does not know the library holds it). A reply or
// an answer handed back through the ref IntPtr argument must stay valid until
// the callback has returned: Lumo.Reply keeps one in unmanaged memory.
//
// On Windows two functions are exported under decorated names only; the
// EntryPoint below names them. On Linux (Mono), Host.exe.config maps
// "Lumo.dll" to liblumo.so and those two entry points to their plain names.
using System;
using System.Runtime.InteropServices;
using System.Text;

public static class Lumo
{
    const string Dll = "Lumo.dll";

    // One response line of LumoCommandWithCallback. Set reply to a text to
    // type at the controller (sent exactly as given: add the line end it
    // expects), or leave it IntPtr.Zero. Return 1 to go on, 0 to end the
    // command.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate byte LineCallback(IntPtr line, ref IntPtr reply, IntPtr handle);

    // A line the controller sends during a load or save (and, over TCP, an
    // empty text every quiet 250 ms). Return 1 with answer set to answer it,
    // 0 to let the library's answer tables answer.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate byte QuestionCallback(IntPtr question, ref IntPtr answer, IntPtr handle);

    // Progress of a load or save: done is the position in the host file, -1
    // in the final call; total is the file's size where known, else -1 or 0.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void ProgressCallback(int done, int total, IntPtr handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoConnect(byte[] commuPort, out IntPtr handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoDisconnect(IntPtr handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true,
               EntryPoint = "?LumoDisconnectAll@@YGHXZ")]
    public static extern int LumoDisconnectAll();

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoCommand(IntPtr handle, byte[] command, [Out] byte[] result,
                                         int resultSize, int timeout);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoCommandWithCallback(IntPtr handle, byte[] command, int timeout,
                                                     LineCallback lineCallback);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoLoad(IntPtr handle, byte[] file, byte[] qualifier, int timeout,
                                      QuestionCallback questionCallback,
                                      ProgressCallback progressCallback);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoSave(IntPtr handle, byte[] file, byte[] programs, byte[] qualifier,
                                      int timeout, QuestionCallback questionCallback,
                                      ProgressCallback progressCallback);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoStartLog(IntPtr handle, byte[] logFile);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoStopLog(IntPtr handle);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoGetLastError(IntPtr handle, [Out] byte[] buffer, int size);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true,
               EntryPoint = "?LumoGetQorError@@YGHPAXPADKH@Z")]
    public static extern int LumoGetQorError(IntPtr handle, [Out] byte[] buffer, uint size,
                                             int timeout);

    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int LumoVersion([Out] byte[] buffer, uint size);

    // ---- Texts ---------------------------------------------------------------

    public static Encoding Encoding = Encoding.GetEncoding("iso-8859-1");

    // The NUL-terminated bytes of text; null stays null (the library's "none").
    public static byte[] Bytes(string text)
    {
        if (text == null) return null;
        byte[] bytes = Encoding.GetBytes(text);
        Array.Resize(ref bytes, bytes.Length + 1);
        return bytes;
    }

    // The text of a NUL-terminated buffer or of a pointer the library passed.
    public static string Text(byte[] buffer)
    {
        int length = Array.IndexOf(buffer, (byte)0);
        return Encoding.GetString(buffer, 0, length < 0 ? buffer.Length : length);
    }

    public static string Text(IntPtr text)
    {
        if (text == IntPtr.Zero) return null;
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0) length++;
        byte[] bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.GetString(bytes);
    }

    // ---- Convenience -------------------------------------------------------

    // The last failure text of the session (or of the library, for IntPtr.Zero).
    public static string LastError(IntPtr handle)
    {
        byte[] buffer = new byte[1024];
        LumoGetLastError(handle, buffer, buffer.Length);
        return Text(buffer);
    }

    public static string Version()
    {
        byte[] buffer = new byte[64];
        return LumoVersion(buffer, (uint)buffer.Length) == 0 ? Text(buffer) : null;
    }

    // A text the host hands back from a callback (a reply or an answer), kept
    // in unmanaged memory until the next Set or Dispose, so that it is still
    // valid when the callback returns and the library copies it.
    public sealed class Reply : IDisposable
    {
        IntPtr text = IntPtr.Zero;

        public IntPtr Set(string value)
        {
            Free();
            byte[] bytes = Bytes(value);
            text = Marshal.AllocHGlobal(bytes.Length);
            Marshal.Copy(bytes, 0, text, bytes.Length);
            return text;
        }

        public void Dispose() { Free(); }

        void Free()
        {
            if (text != IntPtr.Zero) Marshal.FreeHGlobal(text);
            text = IntPtr.Zero;
        }
    }
}
