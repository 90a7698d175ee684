#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/drive/parts.h"

namespace drive {

namespace {

// A listing is trusted while the directory's change time stands, once that
// time lies further back than the file system's coarsest clock step.
constexpr int64_t change_time_grain_ns = 50'000'000;

// When a directory last changed: the time a listing is trusted by.
int64_t changed_at(const struct statx& st) { return st.stx_ctime.tv_sec * 1'000'000'000LL + st.stx_ctime.tv_nsec; }

using FoundAt = Found*;

// How many bytes from offset on all the names share, the names sharing the
// bytes before it.
size_t shared_from(FoundAt first, FoundAt last, const NameTable& names, size_t offset) {
    const char* head = names.host_name(first->name) + offset;
    size_t shared = std::strlen(head);
    for (FoundAt f = first + 1; f != last && shared; ++f) {
        const char* name = names.host_name(f->name) + offset;
        if (std::strncmp(head, name, shared) == 0) continue;
        size_t n = 0;
        while (head[n] == name[n]) ++n;
        shared = n;
    }
    return offset + shared;
}

// From so many entries on, heads are sorted a byte at a time: a sort by
// comparisons mispredicts a branch at every other step, and below this the
// counting costs more than that.
constexpr size_t radix_from = 4096;
constexpr int head_bytes = 8;
constexpr size_t byte_values = 256;

uint8_t byte_of(uint64_t head, int byte) { return uint8_t(head >> (8 * byte)); }

// Into the order of their heads. Many are counted into place by each byte
// from the lowest, passing over a byte that all the heads share.
void sort_by_head(FoundAt first, FoundAt last) {
    size_t n = size_t(last - first);
    if (n < radix_from) {
        std::sort(first, last, [](const Found& a, const Found& b) { return a.head < b.head; });
        return;
    }
    size_t counts[head_bytes][byte_values] = {};
    for (FoundAt f = first; f != last; ++f)
        for (int byte = 0; byte < head_bytes; ++byte) ++counts[byte][byte_of(f->head, byte)];
    Growing<Found> spare;
    Found* from = first;
    Found* to = spare.extend(n);
    for (int byte = 0; byte < head_bytes; ++byte) {
        size_t* at = counts[byte];
        if (at[byte_of(from->head, byte)] == n) continue;
        for (size_t value = 0, start = 0; value < byte_values; ++value) start += std::exchange(at[value], start);
        for (size_t i = 0; i < n; ++i) to[at[byte_of(from[i].head, byte)]++] = from[i];
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

// Into the byte order of the names, which share their first offset bytes:
// past all that they share, by the next eight bytes as a number; the names
// that tie on those go on in the same way. Each round passes the whole
// prefix of its names, however long.
void sort_by_name(FoundAt first, FoundAt last, const NameTable& names, size_t offset) {
    offset = shared_from(first, last, names, offset);
    for (FoundAt f = first; f != last; ++f) f->head = head_of(names.host_text(f->name).substr(offset));
    sort_by_head(first, last);
    while (first != last) {
        FoundAt tie_end = std::find_if(first + 1, last, [&first](const Found& f) { return f.head != first->head; });
        if (tie_end - first > 1 && (first->head & 0xFF)) sort_by_name(first, tie_end, names, offset + 8);
        first = tie_end;
    }
}

// A large directory's table in the listing's order, the found entries and
// the looks taken renumbered with it.
void lay_out(Growing<Found>& found, std::vector<Looked>& looked, std::span<NameTable::Id> sorted, NameTable& names) {
    std::vector<NameTable::Id> looked_ids(looked.size());
    for (size_t i = 0; i < looked.size(); ++i) looked_ids[i] = looked[i].name;
    if (!names.lay_out(sorted, looked_ids)) return;
    for (size_t i = 0; i < found.size(); ++i) found[i].name = sorted[i];
    size_t kept = 0;
    for (size_t i = 0; i < looked.size(); ++i)
        if (looked_ids[i] != NameTable::none) looked[kept++] = {looked_ids[i], looked[i].facts};
    looked.resize(kept);
    std::sort(looked.begin(), looked.end(), [](const Looked& a, const Looked& b) { return a.name < b.name; });
}

}  // namespace

uint64_t head_of(std::string_view rest) {
    uint64_t head = 0;
    std::memcpy(&head, rest.data(), std::min(rest.size(), sizeof head));
    if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
    return head;
}

std::shared_ptr<Listing> listing_of(Growing<Found>& found, std::vector<Looked>&& looked, NameTable& names, bool dots) {
    auto listing = std::make_shared<Listing>();
    listing->dots = dots;
    listing->looked = std::move(looked);
    std::sort(listing->looked.begin(), listing->looked.end(),
              [](const Looked& a, const Looked& b) { return a.name < b.name; });
    if (!found.empty()) sort_by_name(found.begin(), found.end(), names, 0);
    // A directory that changes while it is read may show an entry twice,
    // under one entry of the table or two: the one added first stays.
    auto same = [&names](const Found& a, const Found& b) {
        return a.name == b.name ||
               (a.head == b.head && std::strcmp(names.host_name(a.name), names.host_name(b.name)) == 0);
    };
    FoundAt kept = found.begin();
    for (const Found& f : found) {
        if (kept != found.begin() && same(kept[-1], f)) {
            kept[-1].name = std::min(kept[-1].name, f.name);
        } else {
            *kept++ = f;
        }
    }
    found.shrink_to(size_t(kept - found.begin()));

    std::vector<NameTable::Id> sorted(found.size());
    for (size_t i = 0; i < found.size(); ++i) sorted[i] = found[i].name;
    lay_out(found, listing->looked, sorted, names);
    names.name_all(sorted);
    listing->items.reserve(found.size());
    constexpr size_t fetched_ahead = 16;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i + fetched_ahead < found.size()) names.fetch(found[i + fetched_ahead].name);
        const Found& f = found[i];
        if (names.named(f.name)) listing->items.push_back({names.dos_name(f.name), f.attribute, f.name});
    }
    return listing;
}

const Facts* looked_at(const Listing& listing, NameTable::Id name) {
    auto at = std::lower_bound(listing.looked.begin(), listing.looked.end(), name,
                               [](const Looked& l, NameTable::Id n) { return l.name < n; });
    return at != listing.looked.end() && at->name == name ? &at->facts : nullptr;
}

Item* item_of(Listing& listing, const NameTable& names, NameTable::Id name) {
    const char* host = names.host_name(name);
    auto at = std::lower_bound(
        listing.items.begin(), listing.items.end(), host,
        [&names](const Item& item, const char* h) { return std::strcmp(names.host_name(item.name), h) < 0; });
    return at != listing.items.end() && at->name == name ? &*at : nullptr;
}

void ListingCache::opened(const struct statx& st, int64_t looked_ns) {
    seen_ = st;
    looked_ = true;
    looked_ns_ = looked_ns;
}

bool ListingCache::look(int fd, Clock& clock) {
    looked_ = stat_open(fd, seen_);
    looked_ns_ = clock.monotonic_ns();
    return looked_;
}

// Whether the last look at the directory found it as its listing was read.
bool ListingCache::unchanged_since_listed() const {
    return looked_ && listing_ && listing_->trusted && changed_at(seen_) == listing_->change_ns;
}

bool ListingCache::holds(int fd, Clock& clock) {
    if (!looked_ || clock.monotonic_ns() - looked_ns_ >= look_holds_ns) look(fd, clock);
    return unchanged_since_listed();
}

// The change time was taken before the entries were read: a change made
// while they were read shows at the next look.
void stamp(Listing& listing, const struct statx* look, int64_t wall_ns) {
    listing.change_ns = look ? changed_at(*look) : 0;
    listing.trusted = look && wall_ns - listing.change_ns > change_time_grain_ns;
}

const std::shared_ptr<Listing>& ListingCache::keep(std::shared_ptr<Listing> listing, Clock& clock) {
    stamp(*listing, seen(), clock.wall_ns());
    listing_ = std::move(listing);
    return listing_;
}

bool ListingCache::take(std::shared_ptr<Listing> listing, int fd, Clock& clock) {
    if (listing_) return false;
    listing_ = std::move(listing);
    if (holds(fd, clock)) return true;
    listing_.reset();
    return false;
}

bool ListingCache::current(int fd, Clock& clock) { return look(fd, clock) && unchanged_since_listed(); }

const struct statx* ListingCache::seen() const { return looked_ ? &seen_ : nullptr; }

// A deleted entry is marked in the listing rather than the directory read
// again. When nothing else had changed the directory since it was read, the
// listing stays current: a change another process makes in the very moment
// of the deletion may then go unseen here, as if made just after.
void ListingCache::mark_gone(int fd, const NameTable& names, NameTable::Id name, bool listing_was_current,
                             Clock& clock) {
    Listing* listing = listing_.get();
    if (!listing) return;
    if (Item* item = item_of(*listing, names, name)) item->attribute |= listed_gone;
    if (listing_was_current && look(fd, clock)) {
        listing->change_ns = changed_at(seen_);
    } else {
        listing->trusted = false;
    }
}

}  // namespace drive
