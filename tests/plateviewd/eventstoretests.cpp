// The events' store: rows and crops as the outputs and the API read them,
// the search, the pages, the known plates' names and the retention, on a
// real database file in a folder of its own.
#include "plateviewd/eventstore.h"
#include "tests/plateviewd/drawnevents.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using plateviewd::eventfilter;
using plateviewd::eventsettings;
using plateviewd::eventstore;
using testhelpers::daysago;
using testhelpers::drawnevent;
using testhelpers::v3;
namespace fs = std::filesystem;

// The ids of a page's payloads, each payload's "id" as written at its start.
std::vector<std::int64_t> ids(const std::vector<std::string>& payloads)
{
    std::vector<std::int64_t> found;
    // The first colon of a payload follows its "id", so {"id":12,... gives 12: stoll stops at the
    // comma.
    for (const std::string& p : payloads)
        found.push_back(std::stoll(p.substr(p.find(':') + 1)));
    return found;
}

// The ids alone, in the order the store gives them; a test that needs the page's next calls find
// itself.
std::vector<std::int64_t> found(const eventstore& store, const eventfilter& filter)
{
    return ids(store.find(filter).payloads);
}

// An empty camera or text sets no condition, as does a time left out. The limit and before keep
// the filter's defaults, for the tests to set afterwards.
eventfilter filterof(const std::string& camera, const std::string& text = "", std::optional<double> since = {},
                     std::optional<double> until = {})
{
    eventfilter filter;
    filter.camera = camera;
    filter.text = text;
    filter.since = since;
    filter.until = until;
    return filter;
}

// The crops' folder's file names.
std::vector<std::string> crops(const std::string& folder)
{
    return testhelpers::listfolder(folder + "/crops");
}

TEST(eventstore, addstorestherowthecropandthepayload)
{
    const testhelpers::tempfolder state;
    eventsettings chosen;
    // Matches ABX123: the * takes X, 12 stands for itself and the ? takes 3. That is where the
    // payload's name comes from.
    chosen.known = {{"AB*12?", "Neighbour"}};
    eventstore store(state.path(), chosen);
    // A fixed time, so the payload can be compared as a whole: it is 2027-01-03T10:04:05.120Z, and
    // the event's last is 2 s later.
    const auto seen = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798970645120));
    std::vector<std::pair<std::int64_t, std::string>> told;
    // The listener must get the very text that find returns, once per event added, with the id
    // that add returns.
    store.listen([&](std::int64_t id, const std::string& payload) { told.emplace_back(id, payload); });

    const std::int64_t id = store.add("gate", v3(), drawnevent("ABX123", seen));
    // Both confidences are sums of powers of two (0.875 and 0.125), so they are written without
    // rounding digits. The box comes from the event's bestbox, with the crop's size.
    const std::string expected =
        "{\"id\":1,\"camera\":\"gate\",\"engine\":\"v3\",\"text\":\"ABX123\",\"confidence\":0.875,"
        "\"alternatives\":[{\"text\":\"ABX123\",\"confidence\":0.875},{\"text\":\"ABX123X\",\"confidence\":0.125}],"
        "\"name\":\"Neighbour\",\"first\":\"2027-01-03T10:04:05.120Z\",\"last\":\"2027-01-03T10:04:07.120Z\","
        "\"frames\":42,\"box\":{\"x\":100,\"y\":200,\"width\":120,\"height\":30},"
        "\"crop\":\"/api/v1/events/1/crop.jpg\"}";
    EXPECT_EQ(id, 1);
    EXPECT_EQ(store.find({}).payloads, std::vector<std::string>{expected});
    EXPECT_EQ(told, (std::vector<std::pair<std::int64_t, std::string>>{{1, expected}}));
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_EQ(store.cropfile(1), state.path() + "/crops/1.jpg");
    const cv::Mat crop = cv::imread(*store.cropfile(1));
    EXPECT_EQ(crop.size(), cv::Size(120, 30));
    EXPECT_EQ(crops(state.path()), std::vector<std::string>{"1.jpg"});

    // An event without a crop or a reading: crop null, text and name empty.
    const std::int64_t bare = store.add("drive", v3(), drawnevent("", seen, {}));
    EXPECT_EQ(store.cropfile(bare), std::nullopt);
    const std::string payload = store.find({}).payloads.front();
    EXPECT_NE(payload.find("\"text\":\"\",\"confidence\":0,\"alternatives\":[],\"name\":\"\""), std::string::npos)
        << payload;
    EXPECT_NE(payload.find("\"crop\":null}"), std::string::npos) << payload;
}

// A video file's frames have no wall clock: the event was last seen when it
// was stored, and first seen as long before as the video's times say.
TEST(eventstore, aneventwithoutawallclockendswhenstoredandspansitsvideotimes)
{
    const testhelpers::tempfolder state;
    eventstore store(state.path(), {});
    platefind::plateevent e = drawnevent("KL1", {});
    // Without these clocks the store has just the video times, 0.4 s and 2.4 s, to go by.
    e.first.clock.reset();
    e.last.clock.reset();
    // Taken on both sides of add: the stored last must lie between the two, whenever the test
    // runs.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    store.add("file", v3(), e);
    const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    // Opened beside the store, which is still open, and read-only, so the check cannot change what
    // it looks at.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((state.path() + "/events.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT first, last FROM events", -1, &query, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    // Read before the statement is finalized, as its columns are gone afterwards.
    const double first = sqlite3_column_double(query, 0), last = sqlite3_column_double(query, 1);
    sqlite3_finalize(query);
    sqlite3_close(db);
    // A millisecond of slack on each side allows for a stored time that is rounded.
    EXPECT_GE(last, before - 0.001);
    EXPECT_LE(last, after + 0.001);
    EXPECT_NEAR(last - first, e.last.time - e.first.time, 1e-3);
}

// The table the outputs read, exactly as they read it.
TEST(eventstore, thetableholdseachcolumn)
{
    const testhelpers::tempfolder state;
    eventsettings chosen;
    chosen.known = {{"K*", "Known"}};
    {
        // The store is closed at the end of this block, so the row is read from the file after its
        // writer has gone.
        eventstore store(state.path(), chosen);
        store.add("gate", v3(), drawnevent("KL1", daysago(1)));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((state.path() + "/events.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    // These names are what a reader outside the program depends on: renaming a column breaks it
    // even if the API stays the same. The id is read twice, from its column and from inside the
    // payload, and both must be 1.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, camera, text, name, last - first, crop, "
                                     "json_extract(payload, '$.id') FROM events", -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(query, 0), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)), "gate");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 2)), "KL1");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 3)), "Known");
    // drawnevent sets last 2 s after first, and the columns hold seconds.
    EXPECT_DOUBLE_EQ(sqlite3_column_double(query, 4), 2.0);
    EXPECT_EQ(sqlite3_column_int64(query, 5), 1);
    EXPECT_EQ(sqlite3_column_int64(query, 6), 1);
    // A second step finds nothing, so one event added makes one row.
    EXPECT_EQ(sqlite3_step(query), SQLITE_DONE);
    sqlite3_finalize(query);
    sqlite3_close(db);
}

TEST(eventstore, knownplatesnametheevent)
{
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"AB9912X", "Neighbour"},  // * any run, ? one
        {"ab12x", "Neighbour"},    // * an empty run, in lower case
        {"ABO12X", "Neighbour"},   // O and 0 as one
        {"AB12", ""},              // ? needs its character
        {"XAB123", ""},            // the whole text matches, not a part
        {"CAR0", "Postman"},       // the first entry that matches
        {"", ""},                  // an event not read
    };
    const testhelpers::tempfolder state;
    eventsettings chosen;
    // The order matters: CAR0 matches both CARO, with 0 as O, and C*, and must get the name of the
    // entry that comes first. In AB9912X the * takes 99 and the ? takes X.
    chosen.known = {{"AB*12?", "Neighbour"}, {"CARO", "Postman"}, {"C*", "Anyone of C"}};
    eventstore store(state.path(), chosen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        store.add("gate", v3(), drawnevent(c.text, daysago(0), {}));
        // The newest event comes first, so this is the one just added, however many cases ran
        // before it.
        const std::string payload = store.find({}).payloads.front();
        EXPECT_NE(payload.find(std::string("\"name\":\"") + c.name + "\""), std::string::npos) << payload;
    }
}

TEST(eventstore, thesearchfiltersbycameratextandtime)
{
    const testhelpers::tempfolder state;
    eventstore store(state.path(), {});
    // The ages put each event on a known side of the time filters below. The texts of 3 and 4
    // differ where % and _ stand, so a pattern that took either as a wildcard would find both.
    store.add("gate", v3(), drawnevent("ABC123", daysago(3), {}));    // 1
    store.add("gate", v3(), drawnevent("ABO999", daysago(2), {}));    // 2
    store.add("drive", v3(), drawnevent("XY%1_2", daysago(1), {}));   // 3
    store.add("drive", v3(), drawnevent("XYA1B2", daysago(0.5), {})); // 4
    // Taken after the events are added, so they lie slightly further back than whole days from it.
    // The half days in the filters keep that from mattering.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double day = 24 * 60 * 60;
    // An event counts when its span and the filter's overlap. The last case asks for 0.5 s to 1.5
    // s after event 2 began; the event runs for 2 s, so neither of its ends lies within the
    // filter, yet it is found. XY?1_2 finds event 3, where the ? takes %, but not event 4, whose B
    // is no _.
    const struct {
        const char* what;
        eventfilter filter;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"all, newest first", {}, {4, 3, 2, 1}},
        {"a camera", filterof("gate"), {2, 1}},
        {"a text exactly", filterof("", "ABC123"), {1}},
        {"a text in lower case", filterof("", "abc123"), {1}},
        {"a text's start", filterof("", "AB*"), {2, 1}},
        {"one character", filterof("", "AB?123"), {1}},
        {"O as 0", filterof("", "AB0*"), {2}},
        {"a camera and a text", filterof("drive", "AB*"), {}},
        {"% is no wildcard", filterof("", "XY%*"), {3}},
        {"_ is no wildcard", filterof("", "XY?1_2"), {3}},
        {"% alone matches no text", filterof("", "%"), {}},
        {"SQL in the text", filterof("", "' OR '1'='1"), {}},
        {"SQL in the camera", filterof("gate' OR '1'='1' --"), {}},
        {"SQL ending the statement", filterof("", "x'); DROP TABLE events; --"), {}},
        {"since", filterof("", "", now - 1.5 * day), {4, 3}},
        {"until", filterof("", "", std::nullopt, now - 1.5 * day), {2, 1}},
        {"within a span", filterof("", "", now - 2.5 * day, now - 0.9 * day), {3, 2}},
        {"a span within an event", filterof("", "", now - 2 * day + 0.5, now - 2 * day + 1.5), {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(found(store, c.filter), c.expected);
    }
    // The texts above must have been taken as values: had one run as a statement, the table would
    // be gone or changed.
    EXPECT_EQ(store.newest(), 4) << "the table is whole after the texts of SQL";
}

TEST(eventstore, pagesfollowoneanother)
{
    const testhelpers::tempfolder state;
    eventstore store(state.path(), {});
    // Ids start at 1 and i at 0, so the gate has the even ids 2, 4 and 6, and the drive 1, 3, 5
    // and 7.
    for (int i = 0; i < 7; ++i)
        store.add(i % 2 ? "gate" : "drive", v3(), drawnevent("AB" + std::to_string(i), daysago(0), {}));
    eventfilter filter;
    filter.limit = 3;
    // Each page's next is the last id it lists, and goes back as the following page's before,
    // which is exclusive: 7, 6, 5 gives 5, and the page before 5 starts at 4. The last page holds
    // one event and has no next.
    const struct {
        std::optional<std::int64_t> before;
        std::vector<std::int64_t> listed;
        std::optional<std::int64_t> next;
    } pages[] = {{std::nullopt, {7, 6, 5}, 5}, {5, {4, 3, 2}, 2}, {2, {1}, std::nullopt}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.before.value_or(0));
        filter.before = p.before;
        const plateviewd::eventpage page = store.find(filter);
        EXPECT_EQ(ids(page.payloads), p.listed);
        EXPECT_EQ(page.next, p.next);
    }
    // A page that ends exactly at the last event has no next one.
    filter.before = 4;
    // Before 4 there are 3, 2 and 1, which fill the limit of 3. A full page alone must not be
    // taken as a sign that more follow.
    EXPECT_EQ(store.find(filter).next, std::nullopt);
    // Pages of one camera.
    filter = filterof("gate");
    filter.limit = 2;
    EXPECT_EQ(found(store, filter), (std::vector<std::int64_t>{6, 4}));
    // 4 is the last id of the gate's first page. The drive's events in between use up none of the
    // limit.
    filter.before = 4;
    EXPECT_EQ(found(store, filter), (std::vector<std::int64_t>{2}));
    // after runs the other way from find: the ids above the one given, oldest first, at most as
    // many as asked for.
    EXPECT_EQ(ids({store.after(5, 10)[0].payload, store.after(5, 10)[1].payload}), (std::vector<std::int64_t>{6, 7}));
}

// A process that adds events and ends without closing anything: they are
// all there when the database is opened again.
TEST(eventstore, eventsoutlivetheprocessthatstoredthem)
{
    const testhelpers::tempfolder state;
    // Forked before any store is open in this process, since an SQLite connection must not be
    // carried across a fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        eventstore store(state.path(), {});
        for (int i = 0; i < 3; ++i)
            store.add("gate", v3(), drawnevent("AB" + std::to_string(i), daysago(0), {120, 30}, i + 1));
        // Ends the child without running destructors, so the store is not closed and the temporary
        // folder is not removed under the parent. It also keeps the child from going on with the
        // tests.
        _exit(0);
    }
    int status = 0;
    // The child must have ended, and ended well, before its database is opened again; otherwise
    // events could be missing just because they were not yet added.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    eventstore reopened(state.path(), {});
    EXPECT_EQ(found(reopened, {}), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(crops(state.path()), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    // The ids carry on from what the file holds. Starting again at 1 would clash with the rows and
    // crops already there.
    EXPECT_EQ(reopened.add("gate", v3(), drawnevent("AB9", daysago(0), {})), 4) << "ids go on";
}

TEST(eventstore, cropsnorowsnamesgoatstart)
{
    const testhelpers::tempfolder state;
    {
        eventstore store(state.path(), {});
        store.add("gate", v3(), drawnevent("AB1", daysago(0)));
    }
    // A crop written for an event whose row never committed, and one half written.
    testhelpers::writebytes(state.path() + "/crops/2.jpg", "jpeg");
    // The names are of two kinds: 2.jpg looks like a finished crop but has no row, and this one
    // starts with a dot and is not a crop's name at all. Both have to go, while 1.jpg, which has
    // its row, stays.
    testhelpers::writebytes(state.path() + "/crops/.3.jpg.123.0", "jp");
    // Opening the store is what clears the folder; nothing else is called before the listing.
    const eventstore reopened(state.path(), {});
    EXPECT_EQ(crops(state.path()), std::vector<std::string>{"1.jpg"});
}

TEST(eventstore, retentiondaysremovestheoldeventsandtheircropsatstart)
{
    const testhelpers::tempfolder state;
    eventsettings chosen;
    // No bound by age while the events are added, so that the old ones are still there for the
    // later opening to remove.
    chosen.retentiondays = 0;
    {
        eventstore store(state.path(), chosen);
        store.add("gate", v3(), drawnevent("OLD1", daysago(40)));
        store.add("gate", v3(), drawnevent("OLD2", daysago(31)));
        store.add("gate", v3(), drawnevent("NEW1", daysago(29)));
        store.add("gate", v3(), drawnevent("NEW2", daysago(0)));
    }
    {
        const eventstore kept(state.path(), chosen);
        EXPECT_EQ(found(kept, {}), (std::vector<std::int64_t>{4, 3, 2, 1})) << "0 days keeps them all";
    }
    chosen.retentiondays = 30;
    // With 30 days, the events of 40 and 31 days ago go and those of 29 days and today stay, ids 3
    // and 4. The day's margin on either side leaves the time the test takes without effect.
    const eventstore store(state.path(), chosen);
    EXPECT_EQ(found(store, {}), (std::vector<std::int64_t>{4, 3}));
    EXPECT_EQ(crops(state.path()), (std::vector<std::string>{"3.jpg", "4.jpg"}));
}

TEST(eventstore, retentionbyteskeepsthenewestwithinthebound)
{
    const testhelpers::tempfolder state;
    eventsettings chosen;
    // Set before the store is made and kept throughout, so the bound works while events are added,
    // not just at opening.
    chosen.retentionbytes = 100'000;
    eventstore store(state.path(), chosen);
    constexpr int added = 12;
    for (int i = 1; i <= added; ++i) {
        SCOPED_TRACE(i);
        // Crops of noise, which JPEG cannot make small: a few fill the bound.
        store.add("gate", v3(), drawnevent("AB" + std::to_string(i), daysago(0), {200, 80}, i));
        // Checked after each add: room must be made at once, and never by dropping the event just
        // added, which newest shows.
        EXPECT_LE(store.bytes(), chosen.retentionbytes);
        EXPECT_EQ(store.newest(), i);
    }
    const std::vector<std::int64_t> kept = found(store, {});
    // At least two left shows that the store does not empty itself to get under the bound, and
    // fewer than twelve that the bound was in fact reached.
    ASSERT_GE(kept.size(), 2u);
    EXPECT_LT(kept.size(), static_cast<std::size_t>(added));
    // The newest, each without a gap, and just their crops.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], added - static_cast<std::int64_t>(i));
        // Counted from the end of kept, so the oldest comes first; the crops must match the rows
        // one for one.
        names.push_back(std::to_string(kept[kept.size() - 1 - i]) + ".jpg");
    }
    // Sorted as text, where 10.jpg comes before 9.jpg, to match the order of the folder's listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(crops(state.path()), names);
}

TEST(eventstore, afolderthatcannotbemadeisnamed)
{
    const testhelpers::tempfolder state;
    // A plain file where a parent folder is needed: no folder can be made below it, whatever
    // rights the tests run with.
    testhelpers::writebytes(state.file("file"), "not a folder");
    const std::string folder = state.file("file") + "/state";
    try {
        const eventstore store(folder, {});
        // Reached when the constructor does not throw. The failure is recorded here, as the test
        // would otherwise pass without checking anything.
        ADD_FAILURE() << "opened in " << folder;
    } catch (const std::runtime_error& problem) {
        EXPECT_NE(std::string(problem.what()).find("cannot create the state folder " + folder), std::string::npos)
            << problem.what();
    }
}

}  // namespace
