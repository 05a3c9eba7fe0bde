// The object table against std::map as the oracle, the stability of value addresses, and the unordered
// building the loader uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "saprel/object_table.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace object_table_test {

namespace {

using saprel::ObjectId;
using saprel::ObjectRun;
using saprel::ObjectTable;
using saprel::PdfObject;

using ObjectTableOracle = std::map<ObjectId, PdfObject>;

void expect_table_matches_oracle(const ObjectTable& table, const ObjectTableOracle& oracle) {
    ASSERT_EQ(table.size(), oracle.size());
    auto expected = oracle.begin();
    for (const auto& [id, object] : table) {
        ASSERT_EQ(id, expected->first);
        EXPECT_EQ(object, expected->second);
        ++expected;
    }
    if (!oracle.empty()) {
        EXPECT_EQ(table.rbegin()->first, oracle.rbegin()->first);
    }
}

TEST(ObjectTable, RandomOperationsAgreeWithAnOrderedMap) {
    std::mt19937 random(7);
    ObjectTable table;
    ObjectTableOracle oracle;
    for (int step = 0; step < 20000; ++step) {
        const ObjectId id{static_cast<std::uint32_t>(random() % 300), static_cast<std::uint16_t>(random() % 2)};
        const PdfObject value = PdfObject::integer(step);
        switch (random() % 7) {
        case 0:
            EXPECT_EQ(table.try_emplace(id, value).second, oracle.try_emplace(id, value).second);
            break;
        case 1:
            EXPECT_EQ(table.insert_or_assign(id, value).second, oracle.insert_or_assign(id, value).second);
            break;
        case 2:
            EXPECT_EQ(table.erase(id), oracle.erase(id));
            break;
        case 3: {
            auto found = table.find(id);
            const bool present = oracle.contains(id);
            ASSERT_EQ(found != table.end(), present);
            if (present) {
                auto next = table.erase(found);
                auto oracle_next = oracle.erase(oracle.find(id));
                ASSERT_EQ(next == table.end(), oracle_next == oracle.end());
                if (oracle_next != oracle.end()) {
                    EXPECT_EQ(next->first, oracle_next->first);
                }
            }
            break;
        }
        case 4:
            table[id] = value;
            oracle[id] = value;
            break;
        case 5: {
            const auto lower = table.lower_bound(id);
            const auto oracle_lower = oracle.lower_bound(id);
            ASSERT_EQ(lower == table.end(), oracle_lower == oracle.end());
            if (oracle_lower != oracle.end()) {
                EXPECT_EQ(lower->first, oracle_lower->first);
            }
            const auto upper = table.upper_bound(id);
            const auto oracle_upper = oracle.upper_bound(id);
            ASSERT_EQ(upper == table.end(), oracle_upper == oracle.end());
            if (oracle_upper != oracle.end()) {
                EXPECT_EQ(upper->first, oracle_upper->first);
            }
            break;
        }
        default:
            EXPECT_EQ(table.contains(id), oracle.contains(id));
            if (oracle.contains(id)) {
                EXPECT_EQ(table.at(id), oracle.at(id));
            }
            break;
        }
        if (step % 1000 == 0) expect_table_matches_oracle(table, oracle);
    }
    expect_table_matches_oracle(table, oracle);
    const ObjectTable copy = table;
    expect_table_matches_oracle(copy, oracle);
    EXPECT_TRUE(copy == table);
    ObjectTable moved = std::move(table);
    expect_table_matches_oracle(moved, oracle);
    EXPECT_THROW((void)moved.at(ObjectId{100000, 0}), std::out_of_range);
}

TEST(ObjectTable, ValuesKeepTheirAddressWhileOthersComeAndGo) {
    ObjectTable table;
    table.try_emplace(ObjectId{500, 0}, PdfObject::integer(500));
    PdfObject* kept = &table.at(ObjectId{500, 0});
    for (std::uint32_t n = 1; n < 5000; ++n) {
        if (n == 500) continue;
        table.try_emplace(ObjectId{n, 0}, PdfObject::integer(n)); // before and after 500
    }
    for (std::uint32_t n = 1; n < 5000; n += 3) {
        if (n != 500) table.erase(ObjectId{n, 0});
    }
    EXPECT_EQ(kept, &table.at(ObjectId{500, 0}));
    EXPECT_EQ(kept->as_integer(), 500);

    // An iterator survives objects added at the end, as new objects are.
    auto at_500 = table.find(ObjectId{500, 0});
    for (std::uint32_t n = 6000; n < 7000; ++n)
        table.try_emplace(ObjectId{n, 0});
    EXPECT_EQ(at_500->first, (ObjectId{500, 0}));
    EXPECT_EQ(&at_500->second, kept);
}

TEST(ObjectTable, ErasingWhileWalkingVisitsEveryEntryOnce) {
    // Erased entries leave gaps that are closed once they outnumber the objects: the walk goes on
    // across both.
    for (const std::uint32_t keep_every : {1u, 2u, 7u}) {
        ObjectTable table;
        ObjectTableOracle oracle;
        for (std::uint32_t n = 1; n <= 3000; ++n) {
            table.try_emplace(ObjectId{n, 0}, PdfObject::integer(n));
            oracle.try_emplace(ObjectId{n, 0}, PdfObject::integer(n));
        }
        std::uint32_t visited = 0;
        for (auto it = table.begin(); it != table.end();) {
            ++visited;
            if (it->first.number % keep_every != 0) {
                oracle.erase(it->first);
                it = table.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(visited, 3000u);
        expect_table_matches_oracle(table, oracle);
        // Erased ids come back in their place.
        for (std::uint32_t n = 1; n <= 3000; n += 5) {
            table.try_emplace(ObjectId{n, 0}, PdfObject::integer(-1));
            oracle.try_emplace(ObjectId{n, 0}, PdfObject::integer(-1));
        }
        expect_table_matches_oracle(table, oracle);
        EXPECT_TRUE(ObjectTable(table) == table);
    }
}

TEST(ObjectTable, UnorderedAppendingKeepsTheLastOfEqualIds) {
    struct AppendCase {
        std::vector<std::pair<std::uint32_t, int>> appended; // (number, value)
        std::vector<std::pair<std::uint32_t, int>> expected;
    };
    const std::vector<AppendCase> cases = {
        {{}, {}},
        {{{1, 10}, {2, 20}, {3, 30}}, {{1, 10}, {2, 20}, {3, 30}}},
        {{{3, 30}, {1, 10}, {2, 20}}, {{1, 10}, {2, 20}, {3, 30}}},
        {{{2, 1}, {1, 10}, {2, 2}, {2, 3}}, {{1, 10}, {2, 3}}},
        {{{5, 1}, {5, 2}}, {{5, 2}}},
    };
    for (const AppendCase& c : cases) {
        ObjectTable table;
        for (const auto& [number, value] : c.appended)
            table.append_unordered(ObjectId{number, 0}, PdfObject::integer(value));
        table.finish_appending();
        ObjectTableOracle oracle;
        for (const auto& [number, value] : c.expected)
            oracle.emplace(ObjectId{number, 0}, PdfObject::integer(value));
        expect_table_matches_oracle(table, oracle);
        // Cells of dropped duplicates are reused.
        table.try_emplace(ObjectId{100, 0}, PdfObject::integer(1));
        EXPECT_EQ(table.at(ObjectId{100, 0}).as_integer(), 1);
    }
}

TEST(ObjectTable, UnorderedAppendingOfManyAgreesWithAssigningInOrder) {
    // Both ways of finishing: storage reserved in one piece, and cells from several chunks and from
    // erased objects.
    for (const bool reserved : {true, false}) {
        std::mt19937 random(11);
        ObjectTable table;
        if (!reserved) {
            for (std::uint32_t n = 0; n < 50; ++n)
                table.append_unordered(ObjectId{n, 0}, PdfObject::integer(-1));
            table.finish_appending();
            for (std::uint32_t n = 0; n < 50; ++n)
                table.erase(ObjectId{n, 0});
        } else {
            table.reserve(5000);
        }
        ObjectTableOracle oracle;
        for (int i = 0; i < 5000; ++i) {
            const ObjectId id{static_cast<std::uint32_t>(random() % 1500), 0};
            table.append_unordered(id, PdfObject::integer(i));
            oracle.insert_or_assign(id, PdfObject::integer(i));
        }
        table.finish_appending();
        expect_table_matches_oracle(table, oracle);
    }
}

TEST(ObjectTable, RunsAppendInTheirOrderBesideSingleObjects) {
    // Runs reserved exactly, reserved short, grown one by one and empty, between single appends; values
    // own heap storage so that the sanitizer sees every value destroyed once.
    std::mt19937 random(13);
    ObjectTable table;
    ObjectTableOracle oracle;
    const auto value = [](int i) { return PdfObject::string(std::string(40, 'a') + std::to_string(i)); };
    int serial = 0;
    for (int round = 0; round < 60; ++round) {
        const std::size_t count = random() % 300;
        ObjectRun run;
        switch (round % 4) {
        case 0: run.reserve(count); break;
        case 1: run.reserve(count / 2); break;
        default: break;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const ObjectId id{static_cast<std::uint32_t>(random() % 4000), 0};
            run.add(id, value(serial));
            oracle.insert_or_assign(id, value(serial));
            ++serial;
        }
        EXPECT_EQ(run.size(), count);
        table.append_unordered(std::move(run));
        EXPECT_EQ(run.size(), 0u);
        const ObjectId single{static_cast<std::uint32_t>(random() % 4000), 0};
        table.append_unordered(single, value(serial));
        oracle.insert_or_assign(single, value(serial));
        ++serial;
    }
    table.finish_appending();
    expect_table_matches_oracle(table, oracle);
    // The table goes on as usual: new objects, erasures, copies.
    table.try_emplace(ObjectId{5000, 0}, value(-1));
    oracle.try_emplace(ObjectId{5000, 0}, value(-1));
    for (std::uint32_t n = 0; n < 4000; n += 3) {
        table.erase(ObjectId{n, 0});
        oracle.erase(ObjectId{n, 0});
    }
    expect_table_matches_oracle(ObjectTable(table), oracle);

    // A run that no table takes destroys its values.
    ObjectRun left;
    left.add(ObjectId{1, 0}, value(1));
    left.add(ObjectId{2, 0}, value(2));
    ObjectRun moved(std::move(left));
    EXPECT_EQ(moved.size(), 2u);
}

// Reads a pending value as a string naming its read, and counts the reads.
class NamingReader final : public saprel::PendingReader {
public:
    static PdfObject value_of(ObjectId id, const saprel::detail::PendingRead& read) {
        return PdfObject::string(std::string(32, 'r') + std::to_string(id.number) + "/" +
                                 std::to_string(static_cast<int>(read.form)) + "/" + std::to_string(read.position) +
                                 "/" + std::to_string(read.extra));
    }
    PdfObject read(ObjectId id, const saprel::detail::PendingRead& read) const override {
        // As the file reader does, once it has let go of its source.
        if (releases > 0) throw std::runtime_error("read after the source was released");
        ++reads;
        return value_of(id, read);
    }
    void release_source() const noexcept override { ++releases; }
    mutable std::atomic<int> reads = 0;
    mutable std::atomic<int> releases = 0;
};

TEST(ObjectTable, PendingValuesAreReadOnceWhenFirstReached) {
    using Form = saprel::detail::PendingRead::Form;
    // Reads that fit in an index entry and reads that need a cell, beside plain values; ids repeat in the
    // first round (the last appended wins) and are all different in the second.
    const std::vector<saprel::detail::PendingRead> reads = {
        {Form::Direct, 0, 0},
        {Form::Direct, 1234567, 0},
        {Form::Direct, (std::uint64_t{1} << 46) + 5, 0}, // too far for an index entry
        {Form::DirectWithLength, 77, 12},
        {Form::Member, 0, 0},
        {Form::Member, (std::uint64_t{1} << 26) - 1, (std::uint64_t{1} << 20) - 1},
        {Form::Member, std::uint64_t{1} << 26, 3}, // too far for an index entry
        {Form::Member, 9, std::uint64_t{1} << 20},  // too many object streams for an index entry
    };
    for (const bool repeats : {true, false}) {
        SCOPED_TRACE(repeats ? "ids repeat" : "ids differ");
        std::mt19937 random(21);
        auto reader = std::make_shared<NamingReader>();
        ObjectTable table;
        ObjectTableOracle oracle;
        std::map<ObjectId, bool> pending; // of the values that stand
        std::uint32_t next = 0;
        for (int round = 0; round < 40; ++round) {
            ObjectRun run;
            run.reserve(50, round % 2 == 0);
            for (int k = 0; k < 50; ++k) {
                const ObjectId id{repeats ? static_cast<std::uint32_t>(random() % 700) : next++, 0};
                if (random() % 3 == 0) {
                    const PdfObject plain = PdfObject::string(std::string(32, 'p') + std::to_string(k));
                    run.add(id, plain);
                    oracle.insert_or_assign(id, plain);
                    pending[id] = false;
                } else {
                    const auto& read = reads[random() % reads.size()];
                    run.add(id, PdfObject::pending(read));
                    oracle.insert_or_assign(id, NamingReader::value_of(id, read));
                    pending[id] = true;
                }
            }
            table.append_unordered(std::move(run));
        }
        table.finish_appending();
        table.set_pending_reader(reader);
        std::size_t standing_pending = 0;
        for (const auto& [id, is_pending] : pending)
            standing_pending += is_pending;
        ASSERT_EQ(table.pending_count(), standing_pending);

        // A copy reads for itself; erasing a value not yet read reads nothing.
        ObjectTable copy = table;
        const auto first_pending = std::find_if(pending.begin(), pending.end(), [](const auto& p) { return p.second; });
        ASSERT_NE(first_pending, pending.end());
        ObjectTableOracle copy_oracle = oracle;
        EXPECT_EQ(copy.erase(first_pending->first), 1u);
        copy_oracle.erase(first_pending->first);
        EXPECT_EQ(reader->reads, 0);

        // Threads walk one table at once: every value is read once, and all see the same values.
        std::vector<std::thread> walkers;
        std::atomic<int> mismatches = 0;
        for (int t = 0; t < 4; ++t) {
            walkers.emplace_back([&table, &oracle, &mismatches] {
                const ObjectTable& shared = table;
                auto expected = oracle.begin();
                for (const auto& [id, object] : shared) {
                    if (id != expected->first || !(object == expected->second)) ++mismatches;
                    ++expected;
                }
            });
        }
        for (std::thread& walker : walkers)
            walker.join();
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(reader->reads, static_cast<int>(standing_pending));
        EXPECT_EQ(table.pending_count(), 0u);
        expect_table_matches_oracle(table, oracle);
        expect_table_matches_oracle(copy, copy_oracle);
        EXPECT_EQ(reader->reads, static_cast<int>(2 * standing_pending - 1));
        // Values read on access are ordinary values: they can be changed and erased.
        table.at(first_pending->first) = PdfObject::integer(1);
        EXPECT_EQ(table.erase(first_pending->first), 1u);
        table.try_emplace(first_pending->first, PdfObject::integer(2));
        EXPECT_EQ(table.at(first_pending->first), PdfObject::integer(2));
    }
}

TEST(ObjectTable, ReaderLetsGoOfItsSourceOnlyWhenNoTableCanAskIt) {
    using Form = saprel::detail::PendingRead::Form;
    const auto pending_table = [](std::shared_ptr<const saprel::PendingReader> reader) {
        ObjectTable table;
        ObjectRun run;
        run.reserve(4, false);
        run.add(ObjectId{1, 0}, PdfObject::pending({Form::Direct, 10, 0}));
        run.add(ObjectId{2, 0}, PdfObject::integer(2));
        run.add(ObjectId{3, 0}, PdfObject::pending({Form::Member, 4, 1}));
        run.add(ObjectId{4, 0}, PdfObject::pending({Form::Direct, std::uint64_t{1} << 47, 0}));
        table.append_unordered(std::move(run));
        table.finish_appending();
        table.set_pending_reader(std::move(reader));
        return table;
    };
    const auto walk = [](const ObjectTable& table) {
        std::size_t values = 0;
        for (const auto& entry : table)
            values += !entry.second.is_null();
        return values;
    };
    {
        // The table alone shares the reader: a value read on access does not end it, a walk does.
        auto owned = std::make_shared<NamingReader>();
        const NamingReader& reader = *owned;
        const ObjectTable table = pending_table(std::move(owned));
        EXPECT_EQ(table.at(ObjectId{3, 0}), NamingReader::value_of(ObjectId{3, 0}, {Form::Member, 4, 1}));
        EXPECT_EQ(reader.releases, 0);
        EXPECT_EQ(walk(table), 4u);
        EXPECT_EQ(reader.reads, 3);
        EXPECT_EQ(reader.releases, 1);
        // Later walks and copies read nothing more.
        const ObjectTable copy = table;
        EXPECT_EQ(walk(table), 4u);
        EXPECT_TRUE(copy == table);
        EXPECT_EQ(reader.reads, 3);
        EXPECT_EQ(reader.releases, 1);
    }
    {
        // A copy made before the walk still holds pending values: the reader keeps its source.
        auto owned = std::make_shared<NamingReader>();
        const NamingReader& reader = *owned;
        const ObjectTable table = pending_table(std::move(owned));
        const ObjectTable copy = table;
        EXPECT_EQ(walk(table), 4u);
        EXPECT_EQ(reader.releases, 0);
        EXPECT_EQ(walk(copy), 4u);
        EXPECT_EQ(reader.reads, 6);
        EXPECT_EQ(reader.releases, 0);
    }
}

TEST(ObjectTable, CopiesMadeDuringAWalkHoldNothingTheReaderHasLetGoOf) {
    // Threads copy a table while others walk it; the reader is shared by the tables alone, so it lets go
    // of its source once a walk is done and no copy holds a pending value. Every copy then reads as the
    // table does, without asking the reader (which refuses once released).
    for (int round = 0; round < 20; ++round) {
        auto owned = std::make_shared<NamingReader>();
        const NamingReader& reader = *owned;
        ObjectTable table;
        ObjectTableOracle oracle;
        ObjectRun run;
        run.reserve(3000, round % 2 == 0);
        for (std::uint32_t n = 0; n < 3000; ++n) {
            const saprel::detail::PendingRead read{saprel::detail::PendingRead::Form::Direct, 100 + n, 0};
            run.add(ObjectId{n, 0}, PdfObject::pending(read));
            oracle.emplace(ObjectId{n, 0}, NamingReader::value_of(ObjectId{n, 0}, read));
        }
        table.append_unordered(std::move(run));
        table.finish_appending();
        table.set_pending_reader(std::move(owned));

        std::vector<ObjectTable> copies(3);
        std::atomic<int> mismatches = 0;
        std::vector<std::thread> threads;
        threads.emplace_back([&table, &oracle, &mismatches] {
            if (!std::equal(table.begin(), table.end(), oracle.begin(), oracle.end())) ++mismatches;
        });
        for (ObjectTable& copy : copies)
            threads.emplace_back([&table, &copy] { copy = table; });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches, 0);
        for (const ObjectTable& copy : copies)
            EXPECT_TRUE(std::equal(copy.begin(), copy.end(), oracle.begin(), oracle.end()));
        // The source is let go of at most once, and only when every value had been read.
        EXPECT_LE(reader.releases, 1);
        if (reader.releases == 1) {
            EXPECT_EQ(reader.reads, 3000);
        }
    }
}

TEST(ObjectTable, PendingValueWithoutAReaderIsAnError) {
    ObjectTable table;
    ObjectRun run;
    run.add(ObjectId{1, 0}, PdfObject::pending({saprel::detail::PendingRead::Form::Direct, 10, 0}));
    table.append_unordered(std::move(run));
    table.finish_appending();
    EXPECT_THROW((void)table.at(ObjectId{1, 0}), std::logic_error);
}

} // namespace

} // namespace object_table_test
