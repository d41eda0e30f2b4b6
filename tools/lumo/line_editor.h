// The shell's line editor: a prompt, editing keys and a history of commands.
//
// What the person types reaches the controller byte for byte. Text valid in
// the locale's character set is edited as characters; any other byte (Latin-1
// typed in a UTF-8 locale, say) is carried through the editor as a stand-in
// character and turned back into that same byte, so nothing is dropped. The
// same holds when standard input is a pipe.
#pragma once

#include <histedit.h>

#include <cwchar>
#include <deque>
#include <string>

namespace lumo_tool {

// Sets the locale of the person's environment for characters, as the line
// editor needs it; the C locale becomes C.UTF-8 where that exists.
void use_the_persons_locale();

class LineEditor {
  public:
    explicit LineEditor(const std::string& history_file);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    enum class Result { kLine, kInterrupted, kEnd };

    // Reads one line (without its line end) after showing prompt.
    Result read(const std::string& prompt, std::string& line);
    void remember(const std::string& line);

  private:
    static const char* prompt_of(EditLine* editor);
    static int read_char(EditLine* editor, wchar_t* out);
    // The next character of standard input into *out: 1, 0 at its end, -1
    // on Ctrl-C.
    int next_char(wchar_t* out);

    std::string history_file_;
    std::string prompt_;
    std::string pending_;          // bytes of a character not yet complete
    std::deque<wchar_t> decoded_;  // characters decoded and not yet handed over
    History* history_ = nullptr;
    EditLine* editor_ = nullptr;
};

}  // namespace lumo_tool
