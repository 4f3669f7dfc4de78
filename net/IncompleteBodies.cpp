#include "net/IncompleteBodies.h"

#include <algorithm>
#include <utility>

namespace kr {

namespace {

constexpr std::int64_t kWindow =
    std::chrono::duration_cast<std::chrono::nanoseconds>(IncompleteBodies::kRateWindow).count();
constexpr std::int64_t kStall =
    std::chrono::duration_cast<std::chrono::nanoseconds>(IncompleteBodies::kStallAfter).count();

// Nanoseconds from since to now, never negative: a caller's now may be a little older than
// another's that came first.
std::int64_t elapsed(std::int64_t since, std::int64_t now) { return now > since ? now - since : 0; }

}  // namespace

void IncompleteBodies::Pace::add(std::uint64_t bytes, std::int64_t now) {
    const std::int64_t windows = elapsed(since, now) / kWindow;
    if (windows >= 1) {
        previous = windows == 1 ? current : 0;
        current = 0;
        since += windows * kWindow;
    }
    current += bytes;
    if (bytes != 0 && now > last) {
        last = now;
    }
}

bool IncompleteBodies::Pace::stalled(std::int64_t now) const {
    return elapsed(last, now) >= kStall;
}

unsigned __int128 IncompleteBodies::Pace::lately(std::int64_t now) const {
    using Wide = unsigned __int128;
    const std::int64_t in = elapsed(since, now);
    if (in >= 2 * kWindow) {
        return 0;
    }
    if (in >= kWindow) {
        // The current window is over: it is the older one now.
        return Wide{current} * static_cast<std::uint64_t>(2 * kWindow - in);
    }
    return Wide{previous} * static_cast<std::uint64_t>(kWindow - in) +
           Wide{current} * static_cast<std::uint64_t>(kWindow);
}

IncompleteBodies::Body::Body(std::shared_ptr<IncompleteBodies> table, BodyId id)
    : table_(std::move(table)), id_(id) {}

IncompleteBodies::Body::Body(Body&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}

IncompleteBodies::Body& IncompleteBodies::Body::operator=(Body&& other) noexcept {
    if (this != &other) {
        (void)finish();
        table_ = std::move(other.table_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

IncompleteBodies::Body::~Body() { (void)finish(); }

bool IncompleteBodies::Body::finish() {
    if (table_ == nullptr) {
        return false;
    }
    const bool kept = table_->leave(id_);
    table_.reset();
    id_ = 0;
    return kept;
}

std::shared_ptr<IncompleteBodies> IncompleteBodies::make(std::uint64_t total) {
    return std::shared_ptr<IncompleteBodies>(new IncompleteBodies(total));
}

IncompleteBodies::Body IncompleteBodies::begin(std::string connectionId, std::int64_t start,
                                               Cut cut) {
    std::lock_guard lock(mutex_);
    const BodyId id = ++lastId_;
    // Nothing always fits: the reservation is there to grow.
    bodies_.emplace(id,
                    Entry{std::move(connectionId), cut, budget_->reserve(0), Pace{.since = start}});
    return Body(shared_from_this(), id);
}

IncompleteBodies::Holding IncompleteBodies::hold(BodyId body, std::uint64_t bytes,
                                                 std::int64_t now) {
    Holding holding;
    std::lock_guard lock(mutex_);
    const auto found = bodies_.find(body);
    if (found == bodies_.end()) {
        return holding;
    }
    Entry& asker = found->second;
    const std::uint64_t before = asker.bytes.bytes();
    if (bytes <= before) {
        holding.held = true;
        return holding;
    }
    // Its pace with the new bytes, which it keeps once it holds them.
    Pace pace = asker.pace;
    pace.add(bytes - before, now);
    if (asker.bytes.growTo(bytes)) {
        asker.pace = pace;
        holding.held = true;
        return holding;
    }
    if (bytes > total()) {
        return holding;  // no room could ever be made for it
    }
    // Only this table reserves from the budget, and only under this lock: what is free now
    // stays free until the bytes are taken.
    const std::uint64_t needed = bytes - before - (total() - held());
    if (makeRoom(body, pace, needed, now, holding.cut) && asker.bytes.growTo(bytes)) {
        asker.pace = pace;
        holding.held = true;
    }
    return holding;
}

bool IncompleteBodies::makeRoom(BodyId asking, const Pace& asker, std::uint64_t needed,
                                std::int64_t now, std::vector<std::string>& cut) {
    struct Candidate {
        bool moving;
        unsigned __int128 lately;
        std::uint64_t held;
        std::int64_t last;
        BodyId id;
    };
    const unsigned __int128 askerLately = asker.lately(now);
    std::vector<Candidate> slowerOnes;
    std::uint64_t freed = 0;
    for (const auto& [id, entry] : bodies_) {
        const std::uint64_t held = entry.bytes.bytes();
        if (id == asking || entry.cut == Cut::kNever || held == 0) {
            continue;
        }
        const unsigned __int128 lately = entry.pace.lately(now);
        if (lately >= askerLately) {
            continue;
        }
        slowerOnes.push_back({!entry.pace.stalled(now), lately, held, entry.pace.last, id});
        freed += held;
    }
    if (freed < needed) {
        return false;
    }
    // The stalled ones first, the one that holds most first, then the one silent longest;
    // then the moving ones, the one that moved least lately first, then the one that holds
    // most; and of bodies alike, the one begun first.
    std::sort(slowerOnes.begin(), slowerOnes.end(), [](const Candidate& a, const Candidate& b) {
        if (a.moving != b.moving) {
            return !a.moving;
        }
        if (a.moving && a.lately != b.lately) {
            return a.lately < b.lately;
        }
        if (a.held != b.held) {
            return a.held > b.held;
        }
        return a.last != b.last ? a.last < b.last : a.id < b.id;
    });
    freed = 0;
    for (const Candidate& candidate : slowerOnes) {
        if (freed >= needed) {
            break;
        }
        freed += candidate.held;
        const auto found = bodies_.find(candidate.id);
        cut.push_back(std::move(found->second.connection));
        bodies_.erase(found);  // its reservation gives the bytes back
    }
    return true;
}

bool IncompleteBodies::leave(BodyId body) {
    std::lock_guard lock(mutex_);
    return bodies_.erase(body) != 0;
}

std::size_t IncompleteBodies::size() const {
    std::lock_guard lock(mutex_);
    return bodies_.size();
}

}  // namespace kr
