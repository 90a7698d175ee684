// Removal into the trash: a checked file goes there rather than being
// unlinked, and one whose directory left C:\ while it went is put back.
#include <time.h>

#include "platform/drive/removal.h"

namespace drive {

namespace {

class IntoTrash : public RemovalPolicy {
public:
    IntoTrash(std::unique_ptr<Trash> trash, bool dry_run, Clock& clock)
        : trash_(std::move(trash)), book_(dry_run ? dry_run_policy() : nullptr), clock_(clock) {}

    bool removes() const override { return !book_; }

    // Nothing in the trash goes there again: the walk never meets it but
    // where the trash was moved during the run.
    Outcome remove(const Directory& dir, const char* host, const struct statx& st, std::string& why) override {
        if (trash_->holds(dir.id.dev, dir.id.ino)) {
            why = "in the trash";
            return Outcome::kept;
        }
        if (book_) {
            if (book_->remove(dir, host, st, why) == Outcome::kept) return Outcome::kept;
            why = trash_->name_for(host);
            return Outcome::would_trash;
        }
        time_t now = time_t(clock_.wall_ns() / 1'000'000'000);
        return trash_->put(dir.fd, host, now, why) ? Outcome::trashed : Outcome::kept;
    }

    // The trash itself is no entry of the drive's.
    bool held_gone(const Directory& dir, const char* host) const override {
        return trash_->named(dir.id.dev, dir.id.ino, host) || (book_ && book_->held_gone(dir, host));
    }

    // The rename into the trash is ordered with the move of the directory:
    // the file is in the trash, and goes back where its directory now is.
    // One that cannot go back stays in the trash, which tells where it came
    // from.
    Outcome went_outside(const Directory& dir, const char* host, Outcome outcome, std::string& detail) override {
        std::string why;
        if (!trash_->put_back(detail, dir.fd, host, why)) return outcome;
        detail = "moved out of the drive";
        return Outcome::kept;
    }

private:
    std::unique_ptr<Trash> trash_;
    std::unique_ptr<RemovalPolicy> book_;  // a dry run's: what would have gone
    Clock& clock_;
};

}  // namespace

std::unique_ptr<RemovalPolicy> trash_policy(std::unique_ptr<Trash> trash, bool dry_run, Clock& clock) {
    return std::make_unique<IntoTrash>(std::move(trash), dry_run, clock);
}

}  // namespace drive
