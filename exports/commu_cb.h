// The session object of the export layer: forwards the library's callbacks to
// the host's functions.
#pragma once

#include "comm/rcc_commu.h"
#include "exports/lumo.h"

class CCommu_cb : public Zocc::CCommu {
  public:
    explicit CCommu_cb(const char* commu_port, Zocc::ConnectCancel* cancel = nullptr)
        : Zocc::CCommu(commu_port, cancel) {}

    void on_progress(std::int32_t done, std::int32_t total) override;
    bool on_question(const std::string& question, std::string* answer) override;
    bool on_line(const std::string& line, std::string* reply) override;

    void* handle() { return this; }

    LineCallback line_callback = nullptr;
    ProgressCallback progress_callback = nullptr;
    QuestionCallback question_callback = nullptr;
};
