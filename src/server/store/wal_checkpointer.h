#pragma once
// Folds a SQLite database's write-ahead log into its file on a thread of its own, through a
// connection of its own, so that the writer never waits for it. SQLite's own automatic
// checkpoint runs inside the commit that takes the log past its threshold: that commit copies a
// thousand pages into the file and syncs both files while every sign-in behind it waits. A
// passive checkpoint takes no lock that the writer needs, so the writer keeps appending to the
// log meanwhile; the log starts again from its beginning at the first commit after one that
// found it all folded.
//
// A log that is never found all folded is never started again: under a writer that never
// pauses, the thread's checkpoint may stay a few commits behind. Should the log so reach kLogCap
// frames, each commit that finds it there waits for the thread's checkpoint under way and folds
// the rest itself, as SQLite would have, so that the log starts again.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "server/store/sqlite.h"

namespace brindle::server {

class WalCheckpointer {
 public:
  // Frames in the log that wake the thread (SQLite's own threshold), and the bound above.
  static constexpr int kFramesPerCheckpoint = 1000;
  static constexpr int kLogCap = 10 * kFramesPerCheckpoint;

  // Takes over the checkpoints of `writer`, a connection in WAL mode to `file`, which must
  // outlive this. Throws StoreError when the file cannot be opened a second time.
  WalCheckpointer(const std::filesystem::path& file, Database& writer);
  // Stops the thread and gives `writer` SQLite's own checkpoints back.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  static int OnCommit(void* self, sqlite3* db, const char* schema, int frames);
  // Of a log of `frames` frames, how many the thread has folded. The writer's.
  int Folded(int frames);
  void Run();

  Database& writer_;
  Database own_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::mutex folding_;  // held through each checkpoint, the thread's and the writer's
  bool due_ = false;
  bool stopping_ = false;
  // The frames of the log that the thread's last checkpoint had folded: it is woken for every
  // kFramesPerCheckpoint frames past those, not at every commit of a log that keeps growing.
  std::atomic<int> folded_{0};
  bool failing_ = false;  // the thread's: said in the log that checkpoints fail
  std::thread thread_;    // last: it starts once everything above is ready
};

}  // namespace brindle::server
