// The host file of one load or save, as the controller's file requests see
// it. The terminal dialogue and the serial block protocol both serve their
// requests through this class, so both keep the same two rules:
//
//  - A load only reads its file. Opening for writing and writing answer
//    failure during a load and touch nothing on disk. A save only writes:
//    opening for reading answers failure during a save.
//  - A save never damages the file it saves over. What the controller writes
//    goes into a new temporary file in the target's folder (the folder of
//    the file a symbolic link leads to, for a link), which takes the
//    target's place only on the controller's word that the file is whole:
//    its close, or its end mark when it ends the dialogue well without
//    closing. A save that ends any other way (time-out, lost link,
//    exception, failed or refused write, a file left open without its end
//    mark) removes the temporary file and leaves the target exactly as it
//    was.
//  - Where the folder takes no new file but the target itself may be
//    written, the save writes the target in place instead, keeping its old
//    content in memory and writing that back on every failure seen here.
//
// Request to call, by request code:
//   'A' open_for_read   open the host file for reading, report its size
//                       (load only)
//   'B' open_for_write  start the new file (save only); refused while a
//                       file is open, which fails a file being written
//   'C' read            the next block of the file
//   'D' write           append bytes to the new file; mark_end for the
//                       controller's end mark
//   'E' close           close; a written file replaces the target now,
//                       unless one of its writes failed or was refused
// Each returns the request's status: 0 success, -3 failure. One file is open
// at a time; every call is made on the thread that runs the transfer.
//
// Work on the disk may take long (a network share, a slow medium): the
// class calls before_disk_work first, whenever a call will touch the disk.
// A file opened for reading is read ahead at its open, whole when it is
// small as program files are, so that its blocks are served from memory
// and need no such call; every open reads it anew from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace Zocc {

class TransferFile {
  public:
    explicit TransferFile(std::function<void()> before_disk_work = {})
        : before_disk_work_(std::move(before_disk_work)) {}
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;
    ~TransferFile();

    // Starts a transfer of the host file name: abandons whatever the last one
    // left open, and opens nothing yet.
    void begin(const std::string& name, bool save);
    // Ends the transfer: closes what is open; an unclosed written file is
    // removed and the target left as it was.
    void abandon();
    // Ends a transfer the controller ended well: a file still open is
    // closed, a written one put in place only when the controller sent its
    // end mark as its last write (otherwise abandoned). Returns the status.
    std::int32_t finish();

    std::int32_t open_for_read(std::int32_t* size);
    std::int32_t open_for_write();
    // Reads up to max bytes into buf; *got is 0 at the end of the file.
    std::int32_t read(char* buf, std::size_t max, std::size_t* got);
    std::int32_t write(const char* data, std::size_t len);
    // The controller's end mark: the file open for writing is whole.
    void mark_end();
    // A write request that was refused: the file open for writing has lost
    // a line and must not take the target's place.
    void fail_write();
    // A write request that could not be served at all: as fail_write, and
    // with no file open for writing the save has failed all the same, unless
    // a later file takes the target's place.
    void lose_line();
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

    // abandon without calling before_disk_work_.
    void release();
    // Calls before_disk_work_, if any.
    void touch_disk() const;
    // Reads more of the file open for reading into ahead_.
    void read_ahead();
    void drop_read_ahead();

    std::FILE* create_temporary();
    // Writes the target in place, its old content kept in backup_.
    std::FILE* open_in_place(std::FILE* existing);
    // Removes the new file, or writes the old content back in place.
    void discard_written();

    const std::function<void()> before_disk_work_;
    std::string name_;
    std::string target_;  // the file a save replaces: name_, or where its links lead
    bool save_ = false;
    Mode mode_ = Mode::none;
    std::FILE* file_ = nullptr;
    std::string temporary_;      // the new file of a save, until it replaces the target
    bool in_place_ = false;      // the target itself is being written
    std::string backup_;         // its old content, while it is
    bool write_failed_ = false;  // a lost line: the new file must not replace the target
    bool end_marked_ = false;    // the controller's last write was its end mark
    bool lost_write_ = false;
    std::int64_t position_ = 0;
    // A file open for reading: the bytes read from it and not yet served
    // (from ahead_at_ on), how many more its size promised, and whether a
    // read met its end or failed.
    std::string ahead_;
    std::size_t ahead_at_ = 0;
    std::int64_t unread_ = 0;
    bool read_to_end_ = false;
    bool read_failed_ = false;
};

}  // namespace Zocc
