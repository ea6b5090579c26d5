// The health report (which files the library cannot search, and why) and the
// check of the organisation tables for dangling rows and broken Cairn trees.

#include "base/file_name.h"
#include "base/settings_keys.h"
#include "store/index_store_stats.h"
#include "store/store_internal.h"

#include "base/relative_date.h"
#include "platform/cloud_location.h"

#include <map>
#include <set>

namespace orvane {

namespace {

// The IS NULL arm is needed because SQL gives NULL, not true, for NULL != 'permissionDenied':
// without it every file that has no skip reason would drop out of the conditions below. Those are
// built from this string when the program starts, so it has to stay defined above them.
const std::string kNotBlocked = "(skip_reason IS NULL OR skip_reason != 'permissionDenied')";
// An mtime of 0 marks a row still to be read. Content is not tested, so a file that kept its old
// text while it waits to be read again is counted both here and as searchable.
const std::string kWaiting = "missing = 0 AND mtime = 0 AND transcription_pending = 0 AND " + kNotBlocked;
const std::string kPartial = "missing = 0 AND content != '' AND skip_reason = 'truncated'";
// The test on mtime keeps these rows apart from the waiting ones: empty content counts as a
// finding only once the file has been read.
const std::string kNoText = "missing = 0 AND content = '' AND mtime != 0 AND transcription_pending = 0\nAND " + kNotBlocked;

// Explains one row of the no-text bucket. The recorded reason decides first and the extension only
// after it; an absent reason equals none of the literals and so falls through to the last three
// lines.
std::string noTextDetail(const ExtractionFormats& formats, const std::string& path,
                         const std::optional<std::string>& reason, bool ocrComicPages) {
    const auto ext = lowercasedExtension(path);
    if (reason == "unsupportedType") return "Orvane can't read this file type";
    if (reason == "transcriptionFailed") return "Orvane couldn't transcribe this recording";
    if (reason == "transcriptionTimedOut") return "Transcribing this recording took too long \u2014 skipped";
    if (reason == "crashed") return "Reading this file crashed Orvane \u2014 skipped to protect indexing";
    if (reason == "tooLarge") return "Too large to read safely \u2014 skipped";
    if (reason == "extractionTimedOut") return "Reading this file took too long \u2014 skipped";
    if (reason == "noTextFound") {
        // Has to come before the audio and video test: a container that could not be decoded may
        // be listed as video too, and would then be reported as holding nothing spoken or shown.
        if (formats.undecodableContainers.contains(ext) && !formats.mediaToolAvailable) {
            std::string upper = ext;
            // Shifts only the ASCII letters a to z, so "mp4" becomes "MP4" with its digit
            // untouched.
            for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            return "The media helper is missing from this copy of Orvane \u2014 reinstall Orvane to read " + upper +
                   " files";
        }
        if (formats.audioExtensions.contains(ext) || formats.videoExtensions.contains(ext)) {
            return "Nothing spoken or shown on screen";
        }
        if (formats.imageExtensions.contains(ext)) return "No text found in this image";
        if (formats.comicExtensions.contains(ext)) {
            return ocrComicPages ? "No text found on its pages"
                                 : "Pages not read \u2014 turn on OCR comic pages in Settings \u25B8 Index";
        }
        return "No readable text inside";
    }
    // Reached without a reason or with one not named above, such as 'truncated' on a file whose
    // content is empty.
    if (formats.imageExtensions.contains(ext)) return "No text found in this image";
    if (isReadableExtension(formats, ext)) return "No readable text inside";
    return "Orvane can't read this file type";
}

std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Builds the report inside one onQueue call, with buckets in the fixed order below and empty ones
// left out. Buckets can overlap, for example a truncated file not confirmed since the last sweep
// is both partial and stale, so their totals need not add up to totalCount, which also leaves
// missing files out.
IndexHealth StatsFacet::indexHealth(int listLimit) {
    return impl_->onQueue([&] {
        IndexHealth health;
        // Appended as the very end of each list statement, which is why every one of them must
        // finish with "LIMIT ".
        const std::string limit = std::to_string(listLimit);
        auto count = [&](const std::string& sql) { return static_cast<int>(firstInt64(impl_->prepare(sql))); };
        health.totalCount = count("SELECT COUNT(*) FROM files WHERE missing = 0");
        // A file cut at the reader's limit is searchable, not fully: it has a bucket of its own.
        health.searchableCount = count(
            "SELECT COUNT(*) FROM files WHERE missing = 0 AND content != ''\n"
            "AND (skip_reason IS NULL OR skip_reason != 'truncated')");

        std::optional<double> sweep;
        // A sweep time that is absent, unreadable, zero or negative leaves `sweep` empty, and the
        // stale bucket is then skipped, as there is nothing to measure against.
        if (auto value = impl_->metaValueLocked("lastSweepAt")) {
            if (auto parsed = parsedDouble(*value); parsed && *parsed > 0) sweep = parsed;
        }
        health.lastSweepAt = sweep;
        const bool indexAudioVideo = readSetting(impl_->settings_, Settings::indexAudioVideo);
        const bool ocrComicPages = readSetting(impl_->settings_, Settings::ocrComicPages);
        // Read once, so that all ages in the report are measured from the same moment.
        const double now = currentTime();

        // Each row of a list statement becomes one HealthFile.
        using Detail = std::function<HealthFile(const Statement&)>;
        // The total comes from its own count and the files from the limited list: with 1200
        // matches and a limit of 50 the report says 1200 and names 50. Both statements must
        // therefore use the same condition. `detail` reads columns by position, so it must match
        // the list statement's SELECT order.
        auto bucket = [&](HealthBucket kind, const std::string& countSQL, const std::string& listSQL, const Detail& detail) {
            const int total = count(countSQL);
            if (total <= 0) return;
            HealthBucketReport report{kind, total, {}};
            // If this statement cannot be prepared, the bucket is still reported, with its total
            // and no files.
            Statement stmt = impl_->prepare(listSQL + limit);
            while (stmt && stmt.stepRow()) report.files.push_back(detail(stmt));
            health.buckets.push_back(std::move(report));
        };
        auto plain = [](const std::string& text) {
            return [text](const Statement& row) { return HealthFile{row.textAt(0), row.textAt(1), text}; };
        };

        // The other conditions on the files table ask for missing = 0, so a missing file shows up
        // here alone, whatever its skip reason.
        bucket(HealthBucket::unavailable, "SELECT COUNT(*) FROM files WHERE missing = 1",
               "SELECT name, path, volume_name, volume_removable FROM files\nWHERE missing = 1 ORDER BY name LIMIT ",
               [](const Statement& row) {
                   auto where = missingLocationText(row.optionalTextAt(2), row.boolAt(3));
                   if (where.empty()) where = "Not found at its last location";
                   return HealthFile{row.textAt(0), row.textAt(1), std::move(where)};
               });
        bucket(HealthBucket::blocked, "SELECT COUNT(*) FROM files WHERE missing = 0 AND skip_reason = 'permissionDenied'",
               "SELECT name, path FROM files WHERE missing = 0 AND skip_reason = 'permissionDenied' ORDER BY name LIMIT ",
               plain("Orvane doesn't have permission to read this"));
        bucket(HealthBucket::waiting, "SELECT COUNT(*) FROM files WHERE " + kWaiting,
               "SELECT name, path, skip_reason FROM files WHERE " + kWaiting + " ORDER BY name LIMIT ",
               [](const Statement& row) {
                   auto path = row.textAt(1);
                   // Looked up before `path` is moved into the result. A pending retry takes
                   // precedence over the cloud provider in the text.
                   const auto provider = cloudProvider(path);
                   // A document whose reading ran out of time waits for its second try.
                   std::string detail = row.optionalTextAt(2) == "extractionRetry"
                                            ? "Reading ran out of time \u2014 Orvane will try again"
                                        : provider ? "Not downloaded from " + std::string(providerName(*provider)) + " yet"
                                                   : "Queued to be read";
                   return HealthFile{row.textAt(0), std::move(path), std::move(detail)};
               });
        // The pending flag keeps these rows out of the waiting, no-text and stale buckets. With
        // audio and video indexing off, the hint to turn it on wins even over a pending retry.
        bucket(HealthBucket::transcribing,
               "SELECT COUNT(*) FROM files WHERE missing = 0 AND transcription_pending = 1",
               "SELECT name, path, skip_reason FROM files\nWHERE missing = 0 AND transcription_pending = 1\n"
               "ORDER BY name LIMIT ",
               [indexAudioVideo](const Statement& row) {
                   // A recording that ran out of time waits for its second try.
                   const char* detail = !indexAudioVideo ? "Turn on \u201CIndex audio & video\u201D to transcribe this"
                                        : row.optionalTextAt(2) == "transcriptionRetry"
                                            ? "Transcribing ran out of time \u2014 Orvane will try again"
                                            : "Queued for transcription";
                   return HealthFile{row.textAt(0), row.textAt(1), detail};
               });
        bucket(HealthBucket::noText, "SELECT COUNT(*) FROM files WHERE " + kNoText,
               "SELECT name, path, skip_reason FROM files WHERE " + kNoText + "\nORDER BY name LIMIT ",
               [&](const Statement& row) {
                   auto path = row.textAt(1);
                   auto detail = noTextDetail(impl_->formats_, path, row.optionalTextAt(2), ocrComicPages);
                   return HealthFile{row.textAt(0), std::move(path), std::move(detail)};
               });
        // The subquery gives the highest locator among the file's chunks, so how far the reading
        // got; it is NULL when no chunk has one.
        bucket(HealthBucket::partial, "SELECT COUNT(*) FROM files WHERE " + kPartial,
               "SELECT name, path, (SELECT MAX(locator) FROM chunks WHERE file_id = files.id) FROM files WHERE " +
                   kPartial + "\nORDER BY name LIMIT ",
               [](const Statement& row) {
                   return HealthFile{row.textAt(0), row.textAt(1), partialReadingText(row.optionalIntAt(2))};
               });
        if (sweep) {
            // The comparison is strict: with a sweep at 2000, a file last checked at 1500 is stale
            // and one checked at 2000 is not. A file never confirmed has 0, which is below any
            // sweep time, and so sorts first.
            const std::string stale = "missing = 0 AND content != '' AND transcription_pending = 0\nAND last_checked < " +
                                      sqlDouble(*sweep);
            bucket(HealthBucket::stale, "SELECT COUNT(*) FROM files WHERE " + stale,
                   "SELECT name, path, last_checked FROM files WHERE " + stale + "\nORDER BY last_checked ASC LIMIT ",
                   [&](const Statement& row) {
                       const double checked = row.doubleAt(2);
                       std::string detail = checked > 0 ? "Last confirmed " + relativeDateText(checked, now)
                                                        : "Never confirmed since it was added";
                       return HealthFile{row.textAt(0), row.textAt(1), std::move(detail)};
                   });
        }
        // These paths come from a table of their own, which stores no name, so the name is cut
        // from the path.
        bucket(HealthBucket::excluded, "SELECT COUNT(*) FROM ignored_paths",
               "SELECT path FROM ignored_paths ORDER BY path LIMIT ", [](const Statement& row) {
                   auto path = row.textAt(0);
                   return HealthFile{fileName(path), path, "You removed this from Orvane"};
               });
        return health;
    });
}

// Only reads and reports; nothing is repaired. The result is empty when no check finds anything,
// otherwise the dangling-row counts come first and the looping Cairns after them by ascending id.
std::vector<std::string> StatsFacet::organisingProblems() {
    return impl_->onQueue([&] {
        std::vector<std::string> problems;
        // Each sentence starts with a space because the count is put in front of it.
        const std::pair<const char*, const char*> checks[] = {
            {"SELECT COUNT(*) FROM cairn_files hf\nLEFT JOIN files f ON f.id = hf.file_id WHERE f.id IS NULL",
             " Cairn membership row(s) point at a file that no longer exists"},
            {"SELECT COUNT(*) FROM cairn_files hf\nLEFT JOIN cairns h ON h.id = hf.cairn_id WHERE h.id IS NULL",
             " Cairn membership row(s) point at a Cairn that no longer exists"},
            {"SELECT COUNT(*) FROM file_tags ft\nLEFT JOIN tags t ON t.id = ft.tag_id WHERE t.id IS NULL",
             " tag link(s) point at a tag that no longer exists"},
            {"SELECT COUNT(*) FROM file_tags ft\nLEFT JOIN files f ON f.id = ft.file_id WHERE f.id IS NULL",
             " tag link(s) point at a file that no longer exists"},
            {"SELECT COUNT(*) FROM cairns c\nWHERE c.parent_id IS NOT NULL\n"
             "  AND NOT EXISTS (SELECT 1 FROM cairns p WHERE p.id = c.parent_id)",
             " Cairn(s) name a parent that no longer exists"},
        };
        for (const auto& [sql, sentence] : checks) {
            if (const auto n = firstInt64(impl_->prepare(sql)); n >= 1)
                problems.push_back(std::to_string(n) + sentence);
        }

        // Holds only Cairns that name a parent. An id not found here is either at the top level or
        // does not exist, and both end a walk.
        std::map<std::int64_t, std::int64_t> parents;
        Statement stmt = impl_->prepare("SELECT id, parent_id FROM cairns WHERE parent_id IS NOT NULL");
        while (stmt && stmt.stepRow()) parents[stmt.int64At(0)] = stmt.int64At(1);
        // A Cairn whose walk up never ends sits on a loop or below one. Each
        // Cairn's answer is found once, for the whole path that led to it, so
        // a deep tree costs one pass.
        enum class Walk { unknown, onPath, ends, loops };
        std::map<std::int64_t, Walk> walks;
        std::vector<std::int64_t> path;
        // With parents 1→2, 2→3 and 3→2, the walk from 1 marks 1, 2 and 3, meets 2 again and
        // records all three as looping, though 1 only hangs below the loop. The walks from 2 and 3
        // then stop at once on the known answer.
        for (const auto& [start, firstParent] : parents) {
            Walk answer = Walk::ends;
            for (std::int64_t at = start;;) {
                const auto parent = parents.find(at);
                if (parent == parents.end()) break;
                // A first visit creates the entry as `unknown`, the enumerator with value zero.
                Walk& state = walks[at];
                // Such a mark can only stem from the current walk, since every finished walk
                // replaces its marks with an answer.
                if (state == Walk::onPath) {
                    answer = Walk::loops;
                    break;
                }
                if (state != Walk::unknown) {
                    answer = state;
                    break;
                }
                // Marked before stepping up, so that a Cairn that is its own parent is caught on
                // the next turn.
                state = Walk::onPath;
                path.push_back(at);
                at = parent->second;
            }
            for (const auto at : path) walks[at] = answer;
            path.clear();
        }
        // A Cairn whose parent is missing has the answer `ends` and is not named here; the last
        // count above covers it.
        for (const auto& [id, walk] : walks) {
            if (walk == Walk::loops) {
                problems.push_back("Cairn " + std::to_string(id) +
                                   " sits in a parent cycle \u2014 its branch is unreachable from the root");
            }
        }
        return problems;
    });
}

}  // namespace orvane
