#include "server/store/wal_checkpointer.h"

#include <string>

#include "platform/log.h"

namespace brindle::server {

WalCheckpointer::WalCheckpointer(const std::filesystem::path& file, Database& writer)
    : writer_(writer), own_(file) {
  // A checkpoint syncs the log before it copies and the file after, whatever this says; FULL,
  // SQLite's default, would only add syncs to commits, and this connection makes none.
  own_.Execute("PRAGMA synchronous = NORMAL");
  sqlite3_wal_hook(writer_.Handle(), &WalCheckpointer::OnCommit, this);
  thread_ = std::thread([this] { Run(); });
}

WalCheckpointer::~WalCheckpointer() {
  sqlite3_wal_autocheckpoint(writer_.Handle(), kFramesPerCheckpoint);  // replaces the hook
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

int WalCheckpointer::OnCommit(void* self, sqlite3* db, const char* schema, int frames) {
  auto& checkpointer = *static_cast<WalCheckpointer*>(self);
  if (frames >= kLogCap) {
    // After the thread's checkpoint under way, which would make this one busy and keep the
    // log from starting again; then as SQLite's own, waiting for no reader (one that holds the
    // log for long would stall every commit past the bound). The commit is done: a checkpoint
    // that fails here leaves it so, and the next commit tries again.
    std::lock_guard folding(checkpointer.folding_);
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames - checkpointer.Folded(frames) >= kFramesPerCheckpoint) {
    {
      std::lock_guard lock(checkpointer.mutex_);
      checkpointer.due_ = true;
    }
    checkpointer.wake_.notify_one();
  }
  return SQLITE_OK;
}

int WalCheckpointer::Folded(int frames) {
  // A log shorter than what was folded of it has started again since: the count starts again
  // too, or the next checkpoint would wait for the old count's frames as well.
  int folded = folded_.load();
  if (folded > frames && folded_.compare_exchange_strong(folded, 0)) folded = 0;
  return folded > frames ? 0 : folded;
}

void WalCheckpointer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    lock.unlock();
    int log = 0, folded = 0;
    int code = SQLITE_OK;
    {
      std::lock_guard folding(folding_);
      code = sqlite3_wal_checkpoint_v2(own_.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                       &folded);
    }
    if (code == SQLITE_OK) folded_.store(folded);
    // Busy: another connection's checkpoint is under way, or another program holds the
    // database; the next commit past the threshold asks again.
    const bool failed = code != SQLITE_OK && code != SQLITE_BUSY;
    if (failed && !failing_)
      LogWarning(std::string("store: folding the log into the database file failed: ") +
                 sqlite3_errmsg(own_.Handle()));
    else if (!failed && failing_ && code == SQLITE_OK)
      LogInfo("store: the log is folded into the database file again");
    if (code != SQLITE_BUSY) failing_ = failed;
    lock.lock();
  }
}

}  // namespace brindle::server
