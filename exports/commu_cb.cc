#include "exports/commu_cb.h"

#include "comm/rcc_exception.h"

void CCommu_cb::begin_close() noexcept {
    if (!closing_) closer_ = std::this_thread::get_id();
    closing_ = true;
    shut_channel();
}

bool CCommu_cb::closed_elsewhere() const noexcept {
    return closing_ && closer_.load() != std::this_thread::get_id();
}

// A closing session's running call has lines enough in its ring to call the
// host for minutes; it ends instead, and returns -1.
void CCommu_cb::refuse_when_closing() const {
    if (closing_) throw Zocc::rcc_exception("the session is closing");
}

void CCommu_cb::on_progress(std::int32_t done, std::int32_t total) {
    refuse_when_closing();
    if (progress_callback != nullptr) progress_callback(done, total, handle());
}

bool CCommu_cb::on_question(const std::string& question, std::string* answer) {
    refuse_when_closing();
    if (question_callback == nullptr) return false;
    const char* text = nullptr;
    bool answered = question_callback(question.c_str(), &text, handle()) != 0;
    if (answered) answer->assign(text != nullptr ? text : "");
    return answered;
}

bool CCommu_cb::on_line(const std::string& line, std::string* reply) {
    refuse_when_closing();
    if (line_callback == nullptr) return false;
    const char* text = nullptr;
    bool go_on = line_callback(line.c_str(), &text, handle()) != 0;
    // The host's text is copied at once; a null reply sends nothing.
    reply->assign(text != nullptr ? text : "");
    return go_on;
}
