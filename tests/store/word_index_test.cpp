// The word index beside the chunks: what it keeps of a text, that it follows
// every write of a chunk, the one build an older index needs, its repair, and
// the per-file bound of its candidates.

#include "store/index_store_files.h"
#include "store/index_store_search.h"
#include "store/index_store_words.h"
#include "store/word_index.h"

#include "store/store_fixture.h"
#include "unprivileged.h"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

TEST(WordIndexText, SplitsTheWordsOfEveryScript) {
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"Please sign the lease.", "please sign the lease"},
        {"well-known abc123 3.14", "well known abc 123 3 14"},
        {"東京の会議は月曜日です。", "東京 の 会議 は 月曜日 です"},
        {"ภาษาไทยง่ายนิดเดียว", "ภาษา ไทย ง่าย นิด เดียว"},
        {"서울 회의는 월요일입니다", "서울 회의는 월요일입니다"},
        {"हिन्दी भाषा", "हिन्दी भाषा"},
        {"Café — naïve", "café naïve"},
        {"The cat saw the CAT; the café, the Café", "the cat saw café"},  // each word once
        {"a1b2c3d4", "a 1 b 2 c 3 d 4"},                                  // longer than the text
        {"HTTP‐Server: CAFÉ.Tokyo東京 tokyo", "http server cafÉ tokyo 東京"},  // ASCII beside the rest
        {"", ""},
        {"!!! ---", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wordIndexText(c.text), c.words) << c.text;
}

TEST(WordIndexText, KeepsEachWordOnceInALongText) {
    // More distinct words than a short text has, each said twice, in ASCII and beside an accented word.
    for (const std::string tail : {"", " café"}) {
        std::string words;
        for (char a = 'a'; a <= 'z'; ++a) {
            for (char b = 'a'; b <= 'z'; ++b) words += (words.empty() ? "" : " ") + std::string{'q', a, b};
        }
        EXPECT_EQ(wordIndexText(words + " " + words + tail), words + tail) << tail;
    }
}

TEST(WordIndexQuery, QuotesEachWordAndAsksForAllOfAPiece) {
    EXPECT_EQ(wordIndexQuery({"lease", "2024"}, {"sixty days"}),
              "\"lease\" OR \"2024\" OR (\"sixty\" AND \"days\")");
    EXPECT_EQ(wordIndexQuery({"東京の会議"}, {}), "(\"東京\" AND \"の\" AND \"会議\")");
    EXPECT_EQ(wordIndexQuery({}, {"to be or not to be"}), "(\"to\" AND \"be\" AND \"or\" AND \"not\")");
    EXPECT_EQ(wordIndexQuery({}, {"Say \"hi\""}), "(\"say\" AND \"hi\")");
    EXPECT_EQ(wordIndexQuery({"--"}, {"!!"}), "");
}

class WordIndexTest : public StoreTest {
protected:
    std::int64_t addChunks(const std::string& path, const std::vector<std::string>& texts) {
        std::vector<ChunkInput> chunks;
        for (const auto& text : texts) chunks.push_back({text, {1.0f, 0.0f}, std::nullopt});
        const auto name = std::filesystem::path(path).filename().string();
        const auto stored = store->filesFacet().replaceFile(0, path, name, 1000, 10, 500, "Text", "", chunks);
        EXPECT_TRUE(stored.has_value());
        return stored ? stored->fileId : 0;
    }
    std::set<std::int64_t> filesWith(const std::string& word, int perFile = 2, int limit = 400) {
        std::set<std::int64_t> files;
        for (const auto& row : store->wordIndexFacet().wordCandidates({wordIndexQuery({word}, {})}, std::nullopt, perFile, limit, 1000)) {
            files.insert(row.fileId);
        }
        return files;
    }
    // Builds the word index, with the progress it reported on the way.
    std::vector<std::pair<std::int64_t, std::int64_t>> buildSeeingProgress() {
        std::vector<std::pair<std::int64_t, std::int64_t>> seen;
        EXPECT_TRUE(store->wordIndexFacet().buildWordIndex([&](std::int64_t done, std::int64_t total) {
            seen.emplace_back(done, total);
            return true;
        }));
        return seen;
    }
    void reopen() {
        store.reset();
        store = std::make_unique<IndexStore>(folder / "index.db", settings);
    }
};

TEST_F(WordIndexTest, FollowsEveryWriteOfAChunk) {
    const auto lease = addChunks("/lib/lease.txt", {"The tenant ends the lease early."});
    const auto tokyo = addChunks("/lib/tokyo.txt", {"東京の会議は月曜日です。"});
    EXPECT_EQ(filesWith("lease"), (std::set<std::int64_t>{lease}));
    EXPECT_TRUE(filesWith("leas").empty());  // whole words only
    EXPECT_TRUE(filesWith("ease").empty());
    EXPECT_EQ(filesWith("東京"), (std::set<std::int64_t>{tokyo}));
    EXPECT_EQ(filesWith("会議"), (std::set<std::int64_t>{tokyo}));

    // A new reading replaces the old words, in the library's words too.
    addChunks("/lib/lease.txt", {"The garden is full of chrysanthemum."});
    EXPECT_TRUE(filesWith("lease").empty());
    EXPECT_EQ(filesWith("chrysanthemum"), (std::set<std::int64_t>{lease}));
    EXPECT_TRUE(store->wordIndexFacet().wordIndexTerms("lease", "lease\xFF").empty());
    addChunks("/lib/tokyo.txt", {"大阪の会議"});
    EXPECT_TRUE(store->wordIndexFacet().wordIndexTerms("東京", "東京\xFF").empty());

    // Removed with the file, back with its restore.
    const auto backup = store->filesFacet().fileBackup(lease);
    ASSERT_TRUE(backup);
    ASSERT_TRUE(store->filesFacet().deleteFile(lease));
    EXPECT_TRUE(filesWith("chrysanthemum").empty());
    EXPECT_TRUE(store->wordIndexFacet().wordIndexTerms("chrysanthemum", "chrysanthemum\xFF").empty());
    const auto restored = store->filesFacet().restoreFile(*backup);
    ASSERT_TRUE(restored);
    EXPECT_EQ(filesWith("chrysanthemum"), (std::set<std::int64_t>{restored->fileId}));
    EXPECT_TRUE(store->wordIndexFacet().repairWordIndex());  // a sound index is left as it is
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
}

TEST_F(WordIndexTest, ABatchOfFilesIsWrittenWithTheWordsOfWhatItKept) {
    const auto fileWrite = [](const std::string& name, const std::vector<std::string>& texts) {
        FileWrite write{.path = "/lib/" + name, .name = name, .mtime = 100, .size = 10, .kind = "Text"};
        for (const auto& text : texts) write.chunks.push_back({text, {1.0f, 0.0f}, std::nullopt});
        return write;
    };
    // One file twice (the second reading wins), one the store refuses.
    run("CREATE TRIGGER refuse_b BEFORE INSERT ON chunks WHEN (SELECT name FROM files WHERE id = NEW.file_id) = 'b.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto stored = store->filesFacet().replaceFiles({fileWrite("a.txt", {"An axolotl swims.", "The axolotl eats."}),
                                             fileWrite("b.txt", {"A bandicoot digs."}),
                                             fileWrite("c.txt", {"A cassowary runs.", "The cassowary, the cassowary."}),
                                             fileWrite("a.txt", {"A dugong grazes."})});
    ASSERT_EQ(stored.size(), 4u);
    ASSERT_TRUE(stored[2] && stored[3]);
    EXPECT_FALSE(stored[1]);
    EXPECT_TRUE(filesWith("axolotl").empty());
    EXPECT_TRUE(filesWith("bandicoot").empty());
    EXPECT_EQ(filesWith("cassowary"), (std::set<std::int64_t>{stored[2]->fileId}));
    EXPECT_EQ(filesWith("dugong"), (std::set<std::int64_t>{stored[3]->fileId}));
    // An entry for each chunk and no other.
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks_fts_docsize"), "3");
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks"), "3");
    EXPECT_TRUE(store->wordIndexFacet().repairWordIndex());
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
}

// A quoted phrase reads the text only of the files the word index says may
// hold it, and finds what reading every text finds: where the index's words
// and the literal match could part (case, punctuation, a word's beginning,
// scripts without spaces, a phrase across two chunks, words cut or left out
// of the chunks, names).
TEST_F(WordIndexTest, APhraseReadsOnlyTheTextsOfFilesTheIndexCannotRuleOut) {
    const auto fileWrite = [](const std::string& name, const std::string& content, const std::vector<std::string>& texts) {
        FileWrite write{.path = "/lib/" + name, .name = name, .mtime = 100, .size = 10, .kind = "Text", .content = content};
        for (const auto& text : texts) write.chunks.push_back({text, {1.0f, 0.0f}, std::nullopt});
        return write;
    };
    const auto stored = store->filesFacet().replaceFiles({
        fileWrite("agreed.txt", "We agreed on sixty days. The e-mail address is here.",
                  {"We agreed on sixty days.", "The e-mail address is here."}),
        fileWrite("cut.txt", "The quillwort grows near ponds.", {"The quill", "wort grows near ponds."}),
        fileWrite("across.txt", "Wait sixty days more.", {"Wait sixty", "days more."}),
        fileWrite("school.txt", "\u00c9COLE normale", {"\u00c9COLE normale"}),
        fileWrite("tokyo.txt", "\u6771\u4eac\u306e\u4f1a\u8b70\u5ba4\u306f\u6708\u66dc\u65e5\u3067\u3059\u3002",
                  {"\u6771\u4eac\u306e\u4f1a\u8b70\u5ba4\u306f\u6708\u66dc\u65e5\u3067\u3059\u3002"}),
        fileWrite("sixty days plan.txt", "Nothing here.", {"Nothing here."}),
        fileWrite("hyphen.txt", "sixty-days later", {"sixty-days later"}),
        fileWrite("leases.txt", "The leases ended; please call.", {"The leases ended; please call."}),
        fileWrite("rest.txt", "alpha beta gamma zeta", {"alpha beta"}),
    });
    std::map<std::string, std::int64_t> id;
    for (const auto& file : stored) {
        ASSERT_TRUE(file);
        id[run("SELECT name FROM files WHERE id = " + std::to_string(file->fileId))] = file->fileId;
    }
    // Only the files whose chunks lack a word of their text are read whatever the phrase.
    EXPECT_EQ(run("SELECT group_concat(f.name) FROM word_index_partial p JOIN files f ON f.id = p.file_id"),
              "cut.txt,rest.txt");
    const auto found = [&](const std::string& phrase) {
        std::set<std::string> names;
        for (const auto& row : store->searchFacet().exactMatches(std::nullopt, {phrase}, {}, phrase, 100)) {
            names.insert(std::filesystem::path(row.path).filename().string());
        }
        return names;
    };
    const struct {
        const char* phrase;
        std::set<std::string> files;
    } cases[] = {
        {"sixty days", {"agreed.txt", "across.txt", "sixty days plan.txt"}},
        {"SIXTY Days", {"agreed.txt", "across.txt", "sixty days plan.txt"}},
        {"e-mail address", {"agreed.txt"}},
        {"mail address", {"agreed.txt"}},
        {"days more.", {"across.txt"}},
        {"quillwort", {"cut.txt"}},
        {"gamma zeta", {"rest.txt"}},
        {"\u00e9cole normale", {"school.txt"}},
        {"\u4f1a\u8b70", {"tokyo.txt"}},
        {"lease", {"leases.txt"}},
        {"no such words", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.phrase), c.files) << c.phrase;

    // The index, not the text, ruled the others out: a file whose chunks were
    // taken to hold every word is not read.
    run("DELETE FROM word_index_partial WHERE file_id = " + std::to_string(id["cut.txt"]));
    EXPECT_TRUE(found("quillwort").empty());
    // Its text changed, or a chunk of it gone, by any connection: read again.
    run("UPDATE files SET content = content || ' ' WHERE id = " + std::to_string(id["cut.txt"]));
    EXPECT_EQ(found("quillwort"), (std::set<std::string>{"cut.txt"}));
    run("DELETE FROM chunks WHERE file_id = " + std::to_string(id["agreed.txt"]));
    EXPECT_EQ(run("SELECT COUNT(*) FROM word_index_partial WHERE file_id = " + std::to_string(id["agreed.txt"])), "1");
    // A word index the build has not finished tells nothing: every text is read.
    run("UPDATE meta SET value = '0' WHERE key = 'wordIndexBuiltThrough'");
    run("INSERT OR REPLACE INTO meta(key, value) VALUES('wordIndexTarget', '1000000')");
    run("DELETE FROM word_index_partial");
    EXPECT_EQ(found("quillwort"), (std::set<std::string>{"cut.txt"}));
}

// Every write of a file with text that did not check its chunks (one file's,
// a restore's) lists it as not known to hold its words there, a batch that
// checked them does not, and no trigger does it on every new row: an index
// that had one loses it when the store opens.
TEST_F(WordIndexTest, AFileIsListedByEveryWriteThatDidNotCheckItsChunks) {
    run("CREATE TRIGGER word_index_partial_insert AFTER INSERT ON files WHEN new.content <> '' BEGIN\n"
        "    INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(new.id);\nEND");
    reopen();
    EXPECT_EQ(run("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%INSERT ON files%'"), "0");
    const auto listed = [&] {
        return run("SELECT group_concat(name) FROM (SELECT f.name FROM word_index_partial p "
                   "JOIN files f ON f.id = p.file_id ORDER BY f.name)");
    };
    const auto one = addFile("/lib/one.txt", 0, "A single write of quillwort.");
    addFile("/lib/empty.txt");
    FileWrite checked{.path = "/lib/checked.txt", .name = "checked.txt", .mtime = 100, .size = 10, .kind = "Text",
                      .content = "The quillwort grows."};
    checked.chunks.push_back({"The quillwort grows.", {1.0f, 0.0f}, std::nullopt});
    FileWrite cut = checked;
    cut.path = "/lib/cut.txt";
    cut.name = "cut.txt";
    cut.chunks[0].text = "The quill";
    const auto batch = store->filesFacet().replaceFiles({checked, cut});
    ASSERT_TRUE(batch[0] && batch[1]);
    EXPECT_EQ(listed(), "cut.txt,one.txt");

    const auto backup = store->filesFacet().fileBackup(one);
    ASSERT_TRUE(backup);
    ASSERT_TRUE(store->filesFacet().deleteFile(one));
    EXPECT_EQ(listed(), "cut.txt");
    ASSERT_TRUE(store->filesFacet().restoreFile(*backup));
    EXPECT_EQ(listed(), "cut.txt,one.txt");
}

// A chunk the caller holds already comes back as its file alone, its text and
// vector left unread, and only while its file is present, as the rest.
TEST_F(WordIndexTest, AChunkTheCallerHoldsComesWithItsFileOnly) {
    const auto manual = addChunks("/lib/manual.txt", {"The zymurgy rule.", "More zymurgy."});
    const auto gone = addChunks("/lib/gone.txt", {"A zymurgy note."});
    run("UPDATE files SET missing = 1 WHERE id = " + std::to_string(gone));
    const auto chunkOf = [&](std::int64_t fileId, const char* order) {
        return std::stoll(run("SELECT id FROM chunks WHERE file_id = " + std::to_string(fileId) + " ORDER BY id " + order));
    };
    const std::int64_t first = chunkOf(manual, "ASC"), second = chunkOf(manual, "DESC");
    const auto rows = store->wordIndexFacet().wordCandidates({wordIndexQuery({"zymurgy"}, {})}, std::nullopt, 2, 400,
                                                            1000, {}, {first, chunkOf(gone, "ASC")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].chunkId, first);
    EXPECT_EQ(rows[0].fileId, manual);
    EXPECT_TRUE(rows[0].text.empty() && rows[0].vector.empty() && rows[0].path.empty());
    EXPECT_EQ(rows[1].chunkId, second);
    EXPECT_EQ(rows[1].text, "More zymurgy.");
    EXPECT_EQ(rows[1].path, "/lib/manual.txt");
    EXPECT_FALSE(rows[1].vector.empty());
}

TEST_F(WordIndexTest, TakesAFewChunksOfEachFileInOneLookup) {
    std::vector<std::string> sections;
    // More matches than are read past before the index is asked again.
    for (int i = 0; i < 150; ++i) sections.push_back("Section " + std::to_string(i) + " names the zymurgy rule.");
    const auto manual = addChunks("/lib/manual.txt", sections);
    const auto note = addChunks("/lib/note.txt", {"A note on zymurgy."});
    const auto other = addChunks("/lib/other.txt", {"A note on brewing."});
    const auto later = addChunks("/lib/later.txt", {"Zymurgy again, and brewing."});
    const std::vector<std::string> zymurgy{wordIndexQuery({"zymurgy"}, {})};
    const auto perFile = [&](const std::vector<WordCandidateRow>& rows) {
        std::map<std::int64_t, int> out;
        for (const auto& row : rows) ++out[row.fileId];
        return out;
    };
    // A file that is missing gives none, one back again gives its own.
    ASSERT_TRUE(store->filesFacet().setFileMissing(note, true));
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates(zymurgy, std::nullopt, 2, 400, 1000)),
              (std::map<std::int64_t, int>{{manual, 2}, {later, 1}}));
    ASSERT_TRUE(store->filesFacet().setFileMissing(note, false));
    // The manual's 150 matches cost one lookup: three lookups reach every file.
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates(zymurgy, std::nullopt, 2, 400, 3)),
              (std::map<std::int64_t, int>{{manual, 2}, {note, 1}, {later, 1}}));
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates(zymurgy, std::nullopt, 2, 1, 1000)), (std::map<std::int64_t, int>{{manual, 2}}));
    // Expression by expression, the rarer first: brewing's two files, then zymurgy's first.
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates({zymurgy[0], wordIndexQuery({"brewing"}, {})}, std::nullopt, 1, 3, 1000)),
              (std::map<std::int64_t, int>{{other, 1}, {later, 1}, {manual, 1}}));
    // Only among the files asked about; none among none.
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates(zymurgy, std::vector<std::int64_t>{note, later}, 2, 400, 1000)),
              (std::map<std::int64_t, int>{{note, 1}, {later, 1}}));
    EXPECT_TRUE(store->wordIndexFacet().wordCandidates(zymurgy, std::vector<std::int64_t>{}, 2, 400, 1000).empty());
    EXPECT_TRUE(store->wordIndexFacet().wordCandidates(zymurgy, std::vector<std::int64_t>{other}, 2, 400, 1000).empty());

    // A file whose chunks are not one run of ids: the other file's chunk
    // among them is still found, and the manual's only where they are its own.
    run("UPDATE chunks SET file_id = " + std::to_string(note) + " WHERE id = (SELECT MIN(id) + 10 FROM chunks)");
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates(zymurgy, std::nullopt, 2, 400, 1000)),
              (std::map<std::int64_t, int>{{manual, 2}, {note, 2}, {later, 1}}));
    EXPECT_EQ(perFile(store->wordIndexFacet().wordCandidates(zymurgy, std::vector<std::int64_t>{note}, 3, 400, 1000)),
              (std::map<std::int64_t, int>{{note, 2}}));
}

TEST_F(WordIndexTest, AnOlderIndexIsBuiltOnceWithProgress) {
    const auto first = addChunks("/lib/a.txt", {"An aardvark digs.", "A second aardvark sleeps."});
    const auto second = addChunks("/lib/b.txt", {"The aardvark eats ants."});
    // As an index from before the word index: no table, no trigger, no marks.
    store.reset();
    run("DROP TRIGGER chunks_fts_delete; DROP TABLE chunks_fts;"
        "DELETE FROM meta WHERE key IN ('wordIndexTarget', 'wordIndexBuiltThrough')");
    reopen();
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 3);
    EXPECT_TRUE(filesWith("aardvark").empty());
    // A chunk written meanwhile is indexed at once and counts for no build.
    const auto third = addChunks("/lib/c.txt", {"Aardvark tracks."});
    EXPECT_EQ(filesWith("aardvark"), (std::set<std::int64_t>{third}));
    run("DELETE FROM chunks WHERE file_id = " + std::to_string(second));  // deleted before it was indexed

    const auto seen = buildSeeingProgress();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<std::int64_t, std::int64_t>{0, 2}));
    EXPECT_EQ(seen.back(), (std::pair<std::int64_t, std::int64_t>{2, 2}));
    EXPECT_EQ(filesWith("aardvark"), (std::set<std::int64_t>{first, third}));
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
    reopen();
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
    EXPECT_TRUE(store->wordIndexFacet().repairWordIndex());
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
}

TEST_F(WordIndexTest, AStoppedBuildGoesOnLater) {
    addChunks("/lib/a.txt", {"Quokka one."});
    store.reset();
    run("DROP TRIGGER chunks_fts_delete; DROP TABLE chunks_fts;");
    reopen();
    EXPECT_TRUE(store->wordIndexFacet().buildWordIndex([](std::int64_t, std::int64_t) { return false; }));  // stopped, not failed
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 1);
    EXPECT_TRUE(store->wordIndexFacet().buildWordIndex(nullptr));
    EXPECT_EQ(filesWith("quokka").size(), 1u);
}

TEST_F(WordIndexTest, RepairRebuildsAnIndexThatDisagreesWithTheChunks) {
    const auto file = addChunks("/lib/a.txt", {"Numbat one.", "Numbat two."});
    run("INSERT INTO chunks_fts(chunks_fts) VALUES('delete-all')");  // words lost behind the store's back
    EXPECT_TRUE(filesWith("numbat").empty());
    EXPECT_TRUE(store->wordIndexFacet().repairWordIndex());
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 2);
    EXPECT_TRUE(store->wordIndexFacet().buildWordIndex(nullptr));
    EXPECT_EQ(filesWith("numbat"), (std::set<std::int64_t>{file}));
    EXPECT_TRUE(store->wordIndexFacet().repairWordIndex());
    EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
}

// A build that cannot write says why, in the store's own words.
TEST(WordIndexBuild, OnAStoreThatCanOnlyBeReadSaysSo) {
    setLogToStderr(false);
    runUnprivileged([] {
        char pattern[] = "/tmp/orvane-words-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::filesystem::path folder = pattern;
        const auto path = folder / "index.db";
        MemoryKeyValueStore settings;
        {
            IndexStore store(path, settings);
            ASSERT_TRUE(store.filesFacet().replaceFile(0, "/lib/a.txt", "a.txt", 1, 1, 1, "Text", "", {{"An okapi.", {1.0f}, std::nullopt}}));
        }
        // As one a build had not reached yet, then left read-only.
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sql(db, "INSERT INTO chunks_fts(chunks_fts) VALUES('delete-all');"
                "UPDATE meta SET value = '0' WHERE key = 'wordIndexBuiltThrough';"
                "UPDATE meta SET value = (SELECT MAX(id) FROM chunks) WHERE key = 'wordIndexTarget'");
        sqlite3_close(db);
        ::chmod(path.c_str(), 0444);
        {
            IndexStore store(path, settings);
            ASSERT_TRUE(store.readOnly());
            EXPECT_EQ(store.wordIndexFacet().wordIndexBuild().remaining, 1);
            EXPECT_TRUE(store.wordIndexFacet().repairWordIndex());  // left as it is
            const StoreStatus built = store.wordIndexFacet().buildWordIndex(nullptr);
            EXPECT_EQ(built.code(), StoreStatus::Code::readOnly);
            EXPECT_EQ(built.sentence(), StoreStatus(StoreStatus::Code::readOnly).sentence());
            EXPECT_EQ(store.wordIndexFacet().wordIndexBuild().remaining, 1);
        }
        ::chmod(path.c_str(), 0644);
        std::filesystem::remove_all(folder);
    });
}

TEST_F(WordIndexTest, AnIndexOfAnEarlierFormIsMadeAgainAtOpenAndBuiltOnce) {
    // Earlier forms: one with its own copy of every text, one that kept where
    // each word stands; either would be handed the wrong words at a deletion.
    const struct {
        const char* form;
        const char* table;
        const char* trigger;
    } forms[] = {
        {"a copy of the text", "fts5(text, tokenize = \"unicode61 remove_diacritics 0 categories 'L* N* Co M*'\")",
         "DELETE FROM chunks_fts WHERE rowid = old.id;"},
        {"positions", "fts5(text, content = '', tokenize = \"unicode61 remove_diacritics 0 categories 'L* N* Co M*'\")",
         "INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES('delete', old.id, old.text);"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        const auto kept = addChunks("/lib/a.txt", {"A wombat burrows, the wombat sleeps.", "The wombat wakes."});
        const auto gone = addChunks("/lib/b.txt", {"A bilby digs, a bilby eats."});
        store.reset();
        run(std::string("DROP TRIGGER chunks_fts_delete; DROP TABLE chunks_fts;"
                        "CREATE VIRTUAL TABLE chunks_fts USING ") + form.table + ";" +
            "CREATE TRIGGER chunks_fts_delete AFTER DELETE ON chunks BEGIN " + form.trigger + " END;" +
            "INSERT INTO chunks_fts(rowid, text) SELECT id, text FROM chunks");
        reopen();
        EXPECT_EQ(run("SELECT COUNT(*) FROM sqlite_master WHERE name = 'chunks_fts_content'"), "0");
        EXPECT_NE(run("SELECT sql FROM sqlite_master WHERE name = 'chunks_fts'").find("detail = none"), std::string::npos);
        EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 3);
        const auto seen = buildSeeingProgress();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
        EXPECT_EQ(filesWith("wombat"), (std::set<std::int64_t>{kept}));
        EXPECT_EQ(filesWith("bilby"), (std::set<std::int64_t>{gone}));
        // Its words leave with the file, in the new form.
        ASSERT_TRUE(store->filesFacet().deleteFile(gone));
        EXPECT_TRUE(store->wordIndexFacet().wordIndexTerms("bilby", "bilby\xFF").empty());
        EXPECT_EQ(run("INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')"), "");
        EXPECT_TRUE(store->wordIndexFacet().repairWordIndex());  // once
        EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
        reopen();
        EXPECT_EQ(store->wordIndexFacet().wordIndexBuild().remaining, 0);
        ASSERT_TRUE(store->filesFacet().deleteFile(kept));
    }
}

}  // namespace
