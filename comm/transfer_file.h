// The host file of one load or save, as the controller's file requests see
// it. The terminal dialogue and the serial block protocol both serve their
// requests through this class, so both keep the same two rules:
//
//  - A load only reads its file. Opening for writing and writing answer
//    failure during a load and touch nothing on disk.
//  - A save never damages the file it saves over. What the controller writes
//    goes into a new temporary file in the target's folder (the folder of
//    the file a symbolic link leads to, for a link), which takes the
//    target's place only when the file is closed: by the controller, or by
//    the driver when the controller ended the dialogue well without closing
//    it. A save that ends any other way (time-out, lost link, exception,
//    failed write) removes the temporary file and leaves the target exactly
//    as it was.
//
// Request to call, by request code:
//   'A' open_for_read   open the host file for reading, report its size
//   'B' open_for_write  start the new file (save only)
//   'C' read            the next block of the file
//   'D' write           append bytes to the new file
//   'E' close           close; a written file replaces the target now,
//                       unless one of its writes failed or was refused
// Each returns the request's status: 0 success, -3 failure. One file is open
// at a time; every call is made on the thread that runs the transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Zocc {

class TransferFile {
  public:
    TransferFile() = default;
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;
    ~TransferFile();

    // Starts a transfer of the host file name: abandons whatever the last one
    // left open, and opens nothing yet.
    void begin(const std::string& name, bool save);
    // Ends the transfer: closes what is open; an unclosed written file is
    // removed and the target left as it was.
    void abandon();

    std::int32_t open_for_read(std::int32_t* size);
    std::int32_t open_for_write();
    // Reads up to max bytes into buf; *got is 0 at the end of the file.
    std::int32_t read(char* buf, std::size_t max, std::size_t* got);
    std::int32_t write(const char* data, std::size_t len);
    // A write request that was refused: the file open for writing has lost
    // a line and must not take the target's place.
    void fail_write();
    std::int32_t close();
    // Whether a file written in this transfer failed to take the target's
    // place and no later one has taken it since: the save has failed, even
    // when the controller goes on and its last request succeeds.
    bool lost_write() const { return lost_write_; }

    bool is_open() const { return file_ != nullptr; }
    bool is_writing() const { return mode_ == Mode::writing; }
    // Bytes read or written since the file was opened: the progress position.
    std::int32_t position() const { return static_cast<std::int32_t>(position_); }

  private:
    enum class Mode { none, reading, writing };

    std::FILE* create_temporary();
    void discard_temporary();

    std::string name_;
    std::string target_;  // the file a save replaces: name_, or where its links lead
    bool save_ = false;
    Mode mode_ = Mode::none;
    std::FILE* file_ = nullptr;
    std::string temporary_;      // the new file of a save, until it replaces the target
    bool write_failed_ = false;  // a lost line: the new file must not replace the target
    bool lost_write_ = false;
    std::int64_t position_ = 0;
};

}  // namespace Zocc
