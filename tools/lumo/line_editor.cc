#include "tools/lumo/line_editor.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "port/console.h"

namespace lumo_tool {

namespace {

// Stand-ins for bytes that are not characters of the locale: a range of
// code points no character set produces (low surrogates), one per byte.
constexpr wchar_t kStandInBase = 0xDC00;

bool is_stand_in(wchar_t c) {
    return c >= kStandInBase + 0x80 && c <= kStandInBase + 0xFF;
}

// The bytes of the line as typed: characters in the locale's encoding,
// stand-ins as their bytes.
std::string bytes_of(const wchar_t* text, int count) {
    std::string out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (int i = 0; i < count; ++i) {
        if (is_stand_in(text[i])) {
            out += static_cast<char>(text[i] - kStandInBase);
            continue;
        }
        size_t n = std::wcrtomb(bytes, text[i], &state);
        if (n == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            continue;
        }
        out.append(bytes, n);
    }
    return out;
}

}  // namespace

void use_the_persons_locale() {
    const char* chosen = std::setlocale(LC_CTYPE, "");
    if (chosen == nullptr || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

LineEditor::LineEditor(const std::string& history_file) : history_file_(history_file) {
    history_ = history_init();
    HistEvent event;
    history(history_, &event, H_SETSIZE, 1000);
    history(history_, &event, H_SETUNIQUE, 1);
    if (!history_file_.empty()) history(history_, &event, H_LOAD, history_file_.c_str());
    editor_ = el_init("lumo", stdin, stdout, stderr);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_PROMPT, &LineEditor::prompt_of);
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_GETCFN, &LineEditor::read_char);
    // Characters of the upper half of Latin-1 are text, not meta keys.
    for (wchar_t c = 0xA0; c <= 0xFF; ++c) {
        const wchar_t key[2] = {c, 0};
        el_wset(editor_, EL_BIND, key, L"ed-insert", nullptr);
    }
    el_source(editor_, nullptr);
}

LineEditor::~LineEditor() {
    el_end(editor_);
    if (!history_file_.empty()) {
        HistEvent event;
        history(history_, &event, H_SAVE, history_file_.c_str());
    }
    history_end(history_);
}

LineEditor::Result LineEditor::read(const std::string& prompt, std::string& line) {
    prompt_ = prompt;
    int count = 0;
    const wchar_t* text = el_wgets(editor_, &count);
    if (port::take_interrupt()) {
        el_reset(editor_);
        pending_.clear();
        decoded_.clear();
        std::fputs("^C\n", stdout);
        std::fflush(stdout);
        return Result::kInterrupted;
    }
    if (text == nullptr || count <= 0) return Result::kEnd;
    line = bytes_of(text, count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return Result::kLine;
}

void LineEditor::remember(const std::string& line) {
    HistEvent event;
    history(history_, &event, H_ENTER, line.c_str());
}

const char* LineEditor::prompt_of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineEditor*>(self)->prompt_.c_str();
}

int LineEditor::read_char(EditLine* editor, wchar_t* out) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineEditor*>(self)->next_char(out);
}

int LineEditor::next_char(wchar_t* out) {
    while (decoded_.empty()) {
        unsigned char byte = 0;
        int got = port::read_input_byte(&byte);
        if (got <= 0) {
            // The end of input: bytes of an unfinished character stay bytes.
            if (got == 0 && !pending_.empty()) {
                for (char c : pending_)
                    decoded_.push_back(kStandInBase + static_cast<unsigned char>(c));
                pending_.clear();
                break;
            }
            return got;
        }
        pending_ += static_cast<char>(byte);
        // Decode from the start of what is pending: a byte that cannot begin
        // or continue a character becomes a stand-in, and the bytes after it
        // are tried again.
        while (!pending_.empty()) {
            wchar_t c = 0;
            std::mbstate_t state{};
            size_t n = std::mbrtowc(&c, pending_.data(), pending_.size(), &state);
            if (n == static_cast<size_t>(-2)) break;  // more bytes of one character
            if (n == static_cast<size_t>(-1)) {
                decoded_.push_back(kStandInBase + static_cast<unsigned char>(pending_[0]));
                pending_.erase(0, 1);
                continue;
            }
            if (n == 0) n = 1;  // a NUL byte
            decoded_.push_back(c);
            pending_.erase(0, n);
        }
    }
    *out = decoded_.front();
    decoded_.pop_front();
    return 1;
}

}  // namespace lumo_tool
