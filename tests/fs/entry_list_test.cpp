// The chunked list a scan job keeps its entries in, and the read-only view
// its readers take of a list, a vector or a span.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string>
#include <vector>

#include "fs/entry/entry_list.hpp"

namespace quarno::fs {
namespace {

static_assert(std::random_access_iterator<EntryList::iterator>);
static_assert(std::random_access_iterator<EntryList::const_iterator>);
static_assert(std::random_access_iterator<EntryView::iterator>);
static_assert(std::ranges::random_access_range<EntryList>);
static_assert(std::ranges::random_access_range<EntryView>);

constexpr std::size_t kChunk = EntryList::kChunkSize;

RecoveredEntry entry(std::uint64_t id) {
    RecoveredEntry e;
    e.id = id;
    // Past the short-string buffer, so that a record copied or moved twice,
    // or one destroyed early, shows under the sanitizers.
    e.name = "a name long enough to live on the heap " + std::to_string(id);
    return e;
}

std::vector<RecoveredEntry> entries(std::uint64_t first, std::size_t count) {
    std::vector<RecoveredEntry> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(entry(first + i));
    return out;
}

// Every way of reading the list sees ids 1..n in order.
void expect_ids_one_to_n(const EntryList& list, std::size_t n) {
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    std::uint64_t want = 1;
    for (const RecoveredEntry& e : list) ASSERT_EQ(e.id, want++) << "iterating";
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(list[i].id, i + 1) << "index " << i;
    EXPECT_EQ(static_cast<std::size_t>(std::distance(list.begin(), list.end())), n);
    if (n == 0) return;
    EXPECT_EQ(list.back().id, n);
    EXPECT_EQ(list.front().id, 1u);
    EXPECT_EQ((list.end() - 1)->id, n);
    EXPECT_EQ(list.begin()[static_cast<std::ptrdiff_t>(n / 2)].id, n / 2 + 1);
    // Backwards across the chunk borders too.
    want = n;
    for (auto it = list.end(); it != list.begin();) ASSERT_EQ((--it)->id, want--);
}

TEST(EntryList, AppendsAcrossChunkBordersInAnyCut) {
    struct Case {
        const char* what;
        std::vector<std::size_t> slices;  // appended one after the other
    };
    const Case cases[] = {
        {"nothing", {}},
        {"an empty slice", {0}},
        {"one", {1}},
        {"a chunk less one", {kChunk - 1}},
        {"exactly a chunk", {kChunk}},
        {"a chunk and one", {kChunk + 1}},
        {"a slice that fills the first chunk to the last slot", {kChunk - 1, 1, 1}},
        {"slices straddling borders", {1000, kChunk, 3 * kChunk / 2, 7}},
        {"two chunks and a bit in one slice", {2 * kChunk + 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryList list;
        std::size_t n = 0;
        for (std::size_t count : c.slices) {
            std::vector<RecoveredEntry> slice = entries(n + 1, count);
            list.append(std::move(slice));
            n += count;
        }
        expect_ids_one_to_n(list, n);

        // push_back and emplace_back carry on where the slices stopped.
        list.push_back(entry(n + 1));
        list.emplace_back(entry(n + 2)).name = "changed through the returned reference";
        expect_ids_one_to_n(list, n + 2);
        EXPECT_EQ(list.back().name, "changed through the returned reference");
    }
}

TEST(EntryList, GrowingNeverMovesWhatItHolds) {
    EntryList list;
    list.push_back(entry(1));
    const RecoveredEntry* first = &list[0];
    const char* first_name = list[0].name.data();
    list.append(entries(2, 3 * kChunk));
    EXPECT_EQ(&list[0], first);
    EXPECT_EQ(list[0].name.data(), first_name);
    expect_ids_one_to_n(list, 3 * kChunk + 1);
}

TEST(EntryList, ClearCopyMoveAndCompare) {
    EntryList list(entries(1, kChunk + 10));
    const EntryList copy = list;
    EXPECT_EQ(copy, list);
    EXPECT_EQ(list, entries(1, kChunk + 10));
    EXPECT_NE(list, entries(1, kChunk + 9));

    // The copy is its own: changing the list leaves it as it was.
    list[kChunk].name = "renamed";
    EXPECT_NE(copy, list);
    EXPECT_EQ(copy[kChunk].id, kChunk + 1);
    EXPECT_NE(copy[kChunk].name, "renamed");

    EntryList moved = std::move(list);
    EXPECT_EQ(moved[kChunk].name, "renamed");
    EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty

    moved.clear();
    expect_ids_one_to_n(moved, 0);
    moved.append(entries(1, 3));
    expect_ids_one_to_n(moved, 3);

    moved = {entry(1), entry(2)};
    expect_ids_one_to_n(moved, 2);
    moved = entries(1, kChunk + 1);
    expect_ids_one_to_n(moved, kChunk + 1);
}

TEST(EntryList, MutableIteratorsWriteInPlace) {
    EntryList list(entries(1, kChunk + 2));
    for (RecoveredEntry& e : list) e.status = "recovered";
    const auto found = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.id == kChunk + 2; });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found - list.begin(), static_cast<std::ptrdiff_t>(kChunk + 1));
    EXPECT_EQ(std::ranges::count(list, "recovered", &RecoveredEntry::status), static_cast<long>(kChunk + 2));
    // A range of the list copied out, as a relabel takes its slices.
    std::vector<RecoveredEntry> copies(list.begin() + kChunk - 1, list.begin() + kChunk + 1);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].id, kChunk);
    EXPECT_EQ(copies[1].id, kChunk + 1);
}

TEST(EntryList, StagedSliceIsLinkedInAsLaidOut) {
    struct Case {
        const char* what;
        std::size_t before;  // the list's length when the slice is staged
        std::size_t slice;
        bool grown_meanwhile;  // one more record appended between stage and append
    };
    const Case cases[] = {
        {"an empty slice", 7, 0, false},
        {"into an empty list", 0, 2 * kChunk + 3, false},
        {"all within the last chunk", 5, 3, false},
        {"completing the last chunk exactly", kChunk - 4, 4, false},
        {"completing the last chunk and beyond", 5, 2 * kChunk + 10, false},
        {"onto a full chunk", kChunk, kChunk + 1, false},
        {"after the list moved on", 5, kChunk + 10, true},
        {"after the list moved on to a chunk border", kChunk - 1, kChunk + 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryList list(entries(1, c.before));
        const std::size_t first = c.before + (c.grown_meanwhile ? 1 : 0) + 1;
        EntryList::Staged staged = EntryList::stage(entries(first, c.slice), list.size());
        EXPECT_EQ(staged.size(), c.slice);
        if (c.grown_meanwhile) list.push_back(entry(c.before + 1));
        list.append(std::move(staged));
        expect_ids_one_to_n(list, first - 1 + c.slice);
        list.push_back(entry(first + c.slice));
        expect_ids_one_to_n(list, first + c.slice);
    }
}

// Counts its moves, to tell a linked chunk from records moved one by one.
struct Counted {
    int id = 0;
    int* moves = nullptr;
    Counted(int i, int* m) : id(i), moves(m) {}
    Counted(Counted&& other) noexcept : id(other.id), moves(other.moves) { ++*moves; }
    Counted& operator=(Counted&&) = delete;
};

TEST(EntryList, StagedChunksAreLinkedNotMoved) {
    using Small = ChunkedList<Counted, 2>;  // four a chunk
    for (const bool grown_meanwhile : {false, true}) {
        SCOPED_TRACE(grown_meanwhile ? "list grew meanwhile" : "list as staged");
        int moves = 0;
        Small list;
        list.emplace_back(0, &moves);
        std::vector<Counted> slice;
        slice.reserve(10);
        for (int i = 1; i <= 10; ++i) slice.emplace_back(i, &moves);
        moves = 0;
        // Three complete the first chunk, seven go to two fresh chunks.
        Small::Staged staged = Small::stage(std::move(slice), list.size());
        EXPECT_EQ(moves, 7);
        if (grown_meanwhile) list.emplace_back(-1, &moves);
        moves = 0;
        list.append(std::move(staged));
        // The three are moved in; the fresh chunks are linked, unless the
        // list's length no longer fits their layout.
        EXPECT_EQ(moves, grown_meanwhile ? 10 : 3);
        ASSERT_EQ(list.size(), grown_meanwhile ? 12u : 11u);
        EXPECT_EQ(list.back().id, 10);
        EXPECT_EQ(list[4 + (grown_meanwhile ? 1 : 0)].id, 4);
    }
}

// Sums the ids the way the readers walk their lists.
std::uint64_t id_sum(EntryView view) {
    std::uint64_t sum = 0;
    for (const RecoveredEntry& e : view) sum += e.id;
    return sum;
}

TEST(EntryView, SeesAListAsItSeesAVectorOrASpan) {
    const std::size_t n = 2 * kChunk + 3;
    const std::vector<RecoveredEntry> vector = entries(1, n);
    const EntryList list(entries(1, n));
    const std::uint64_t sum = n * (n + 1) / 2;

    const EntryView views[] = {list, vector, std::span<const RecoveredEntry>(vector)};
    for (const EntryView& view : views) {
        ASSERT_EQ(view.size(), n);
        EXPECT_FALSE(view.empty());
        EXPECT_EQ(id_sum(view), sum);
        EXPECT_EQ(view[kChunk].id, kChunk + 1);
        EXPECT_EQ(view.back().id, n);
        EXPECT_TRUE(std::equal(view.begin(), view.end(), vector.begin(), vector.end()));

        // A tail, as the file tally counts what was appended since it last looked.
        const EntryView tail = view.subview(kChunk - 1);
        ASSERT_EQ(tail.size(), n - kChunk + 1);
        EXPECT_EQ(tail[0].id, kChunk);
        EXPECT_EQ(tail[1].id, kChunk + 1);
        EXPECT_EQ(tail.back().id, n);
        EXPECT_EQ(id_sum(tail), sum - (kChunk - 1) * kChunk / 2);
        EXPECT_TRUE(view.subview(n).empty());
        const EntryView middle = view.subview(kChunk, 2);
        ASSERT_EQ(middle.size(), 2u);
        EXPECT_EQ(middle.begin()->id, kChunk + 1);
    }
    EXPECT_TRUE(EntryView{}.empty());
    EXPECT_EQ(id_sum(EntryList{}), 0u);
}

}  // namespace
}  // namespace quarno::fs
