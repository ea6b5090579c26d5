// The organiser's runs: briefs from the store, batches sent one after another,
// failed requests retried in halves, the answers matched against their batch.

#include "organise/auto_organizer.h"

#include "answer/model_reply_json.h"
#include "base/background_threads.h"
#include "base/deadline.h"
#include "base/log.h"
#include "base/text.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_scopes.h"
#include "store/index_store_summaries.h"
#include "store/index_store_tags.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace orvane {

namespace {

std::string trimmedWhy(const std::string& why) { return std::string(trimmedWhitespace(why)); }

// The count is clipped to what is left: 45 briefs, start 40 and count 20 give the last 5. `start`
// must not exceed the size, because the unsigned subtraction would wrap.
std::vector<AutoOrganizer::Brief> slice(const std::vector<AutoOrganizer::Brief>& all, std::size_t start,
                                        std::size_t count) {
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(start);
    return {from, from + static_cast<std::ptrdiff_t>(std::min(count, all.size() - start))};
}

// A float such as 12.0 or a quoted "12" gives nothing, so callers drop that id instead of rounding
// or parsing it.
std::optional<std::int64_t> integer(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace

std::string AutoOrganizer::Failure::description() const {
    switch (kind) {
    case Case::tooMany:
        return "Choose up to " + std::to_string(kMaxFiles) + " files at a time (you selected " + std::to_string(given) +
               ").";
    case Case::unavailable: return kUnavailableText;
    case Case::nothingToRead: return "None of these files has readable text yet, so there's nothing to suggest from.";
    }
    // Reached when `kind` holds none of the enumerators; the switch has no default, so a new case
    // needs a sentence above.
    return {};
}

// The state of one tag run, shared by the callbacks that carry it from batch to batch. `briefs`
// stays unchanged once the first batch starts, since batches are addressed by their position in
// it.
struct AutoOrganizer::TagRun {
    std::vector<Brief> briefs;
    std::vector<std::string> vocabulary;
    // Answers whether a suggested tag is new, ignoring case, while `vocabulary` keeps the stored
    // spellings for the prompt and for cleanTags().
    std::set<std::string> lowerVocabulary;
    Outcome outcome;
    Done done;
};

struct AutoOrganizer::CairnRun {
    std::vector<Brief> briefs;
    Outcome outcome;
    // A place stays valid while outcome.cairns grows; a pointer to a proposal would not survive
    // the vector reallocating.
    std::map<std::string, std::size_t> byKey;  // lower-case name → place in outcome.cairns
    Done done;
};

std::shared_ptr<AutoOrganizer> AutoOrganizer::create(IndexStore& store, std::shared_ptr<SystemLanguageModel> model,
                                                     MainExecutor& main, Spawn spawn) {
    if (!spawn) spawn = [](std::function<void()> work) { BackgroundThreads::start(std::move(work)); };
    // The constructor is private, so make_shared cannot be used here. The object has to be owned
    // by a shared_ptr, because the runs call shared_from_this() to stay alive between callbacks.
    return std::shared_ptr<AutoOrganizer>(new AutoOrganizer(store, std::move(model), main, std::move(spawn)));
}

AutoOrganizer::AutoOrganizer(IndexStore& store, std::shared_ptr<SystemLanguageModel> model, MainExecutor& main,
                             Spawn spawn)
    : store_(store), model_(std::move(model)), main_(main), spawn_(std::move(spawn)) {}

void AutoOrganizer::cancel() {
    // Nothing in this file clears the flag, so a run started on this object afterwards ends
    // without calling its `done`.
    cancelled_ = true;
    if (inFlight_) inFlight_->cancel();
}

std::optional<AutoOrganizer::Failure> AutoOrganizer::precheck(const std::vector<std::int64_t>& fileIds) const {
    // Unavailability wins: choosing fewer files would not help.
    if (!model_ || !model_->availability().available) return Failure{Failure::Case::unavailable, fileIds.size()};
    // 200 files pass and 201 are refused. An empty list passes too, and ends as nothingToRead once
    // no briefs come back.
    if (fileIds.size() > kMaxFiles) return Failure{Failure::Case::tooMany, fileIds.size()};
    return std::nullopt;
}

void AutoOrganizer::finish(const Done& done, Result result) {
    // Always later, never from inside the call that started the run.
    auto self = shared_from_this();
    main_.post([self, done, result = std::move(result)]() mutable {
        // Checked on delivery, since cancel() may be called after the result was posted but before
        // this runs.
        if (!self->cancelled_) done(std::move(result));
    });
}

// Summaries and excerpts are fetched for the whole list at once, then matched to each id in turn.
// The result can be shorter than `fileIds`, and both kinds of run count the difference as skipped.
std::vector<AutoOrganizer::Brief> AutoOrganizer::briefs(const std::vector<std::int64_t>& fileIds) {
    std::vector<Brief> out;
    if (fileIds.empty()) return out;
    const auto summaries = store_.summariesFacet().summaries(fileIds);
    const auto excerpts = store_.summariesFacet().contentExcerpts(fileIds, kExcerptChars);
    for (const auto id : fileIds) {
        const auto record = store_.scopesFacet().record(id);
        if (!record || record->id < 0) continue;
        std::string line;
        // An empty stored summary counts as none, so the excerpt gets its turn.
        if (auto s = summaries.find(id); s != summaries.end() && !s->second.empty()) {
            line = s->second;
        } else if (auto e = excerpts.find(id); e != excerpts.end() && !e->second.empty()) {
            line = SearchEngine::collapse(e->second);
        }
        // Tested after collapsing, so an excerpt that collapses to nothing is dropped as well.
        if (line.empty()) continue;
        out.push_back({id, record->name, std::move(line), record->tags});
    }
    return out;
}

// ---- Tags ----

void AutoOrganizer::suggestTags(std::vector<std::int64_t> fileIds, Done done) {
    if (auto failure = precheck(fileIds)) return finish(done, *failure);
    auto run = std::make_shared<TagRun>();
    // The vocabulary is read once, before the first batch. A tag added to the library while the
    // run is going is still reported as new.
    for (const auto& tag : store_.tagsFacet().allTags()) {
        run->vocabulary.push_back(tag.name);
        run->lowerVocabulary.insert(lowercased(tag.name));
    }
    run->briefs = briefs(fileIds);
    if (run->briefs.empty()) return finish(done, Failure{Failure::Case::nothingToRead, fileIds.size()});
    // The files without a brief are counted first: 30 ids with 27 briefs start the run at 3
    // skipped. The batches add to this number.
    run->outcome.skipped = static_cast<int>(fileIds.size() - run->briefs.size());
    run->done = std::move(done);
    nextTagBatch(run, 0);
}

// The loop over the batches, written as callbacks: each batch's completion calls this again with
// the next start, so no two requests overlap. It ends when the briefs run out or the run has given
// up, and whatever was gathered by then is still delivered.
void AutoOrganizer::nextTagBatch(std::shared_ptr<TagRun> run, std::size_t start) {
    if (cancelled_) return;
    if (start >= run->briefs.size() || gaveUp_) {
        // Counts the briefs that were never sent. With 50 briefs and a third straight timeout
        // inside the first batch, the callback below has already counted those 20, and this adds
        // the other 30.
        run->outcome.skipped += static_cast<int>(run->briefs.size() - std::min(start, run->briefs.size()));
        return finish(run->done, std::move(run->outcome));
    }
    auto batch = slice(run->briefs, start, kTagBatch);
    const std::size_t count = batch.size();
    const auto& vocabulary = run->vocabulary;
    // The vocabulary is captured by copy, and the prompt is a function because runSplitting()
    // builds the text again for every half it sends.
    Prompt prompt = [vocabulary](const std::vector<Brief>& briefs) { return tagPrompt(briefs, vocabulary); };
    auto self = shared_from_this();
    runSplitting(std::move(batch), Kind::tags, std::move(prompt), [self, run, start, count](Picks picks, int failures) {
        run->outcome.failedBatches += failures;
        std::map<std::int64_t, const Pick*> byId;
        // The pointers reach into `picks`, which must not be changed or moved until the loop below
        // is done.
        for (const auto& pick : picks) byId.emplace(pick.fileId, &pick);  // the first answer for a file counts
        // Goes through the briefs and not the picks, so an id that is not in the batch is ignored
        // and each brief ends as either a proposal or a skip.
        for (std::size_t i = start; i < start + count; ++i) {
            const Brief& brief = run->briefs[i];
            const auto found = byId.find(brief.id);
            std::vector<std::string> kept;
            if (found != byId.end()) {
                std::set<std::string> carried;
                for (const auto& t : brief.existingTags) carried.insert(lowercased(t));
                for (auto& tag : cleanTags(found->second->tags, run->vocabulary)) {
                    // Tags the file already carries are passed over before the limit applies. If
                    // the cleaned tags are a, b and c and the file carries a, then b and c are
                    // kept.
                    if (kept.size() < kTagsKeptPerFile && !carried.count(lowercased(tag))) kept.push_back(std::move(tag));
                }
            }
            if (kept.empty()) {
                ++run->outcome.skipped;
                continue;
            }
            // `found` is valid here, because `kept` can be non-empty only when a pick was found.
            TagProposal proposal{brief.id, brief.name, {}, trimmedWhy(found->second->why), brief.line};
            for (auto& tag : kept) {
                // Has to be worked out before the tag is moved into the proposal on the next line.
                const bool isNew = !run->lowerVocabulary.count(lowercased(tag));
                proposal.tags.push_back({std::move(tag), isNew, true});
            }
            run->outcome.tags.push_back(std::move(proposal));
        }
        self->nextTagBatch(run, start + count);
    });
}

// ---- Cairns ----

void AutoOrganizer::suggestCairns(std::vector<std::int64_t> fileIds, Done done) {
    if (auto failure = precheck(fileIds)) return finish(done, *failure);
    auto run = std::make_shared<CairnRun>();
    run->briefs = briefs(fileIds);
    if (run->briefs.empty()) return finish(done, Failure{Failure::Case::nothingToRead, fileIds.size()});
    run->outcome.skipped = static_cast<int>(fileIds.size() - run->briefs.size());
    run->done = std::move(done);
    nextCairnBatch(run, 0);
}

void AutoOrganizer::nextCairnBatch(std::shared_ptr<CairnRun> run, std::size_t start) {
    if (cancelled_) return;
    if (start >= run->briefs.size() || gaveUp_) {
        run->outcome.skipped += static_cast<int>(run->briefs.size() - std::min(start, run->briefs.size()));
        return finish(run->done, std::move(run->outcome));
    }
    tryCairnBatch(run, start, 0);
}

// Attempts 0, 1 and 2 send the same batch with lines of 240, 80 and 0 characters; attempt 3 falls
// through to halving. `attempt` is also the number of requests that have failed for this batch so
// far.
void AutoOrganizer::tryCairnBatch(std::shared_ptr<CairnRun> run, std::size_t start, std::size_t attempt) {
    auto batch = slice(run->briefs, start, kCairnBatch);
    const std::size_t count = batch.size();
    auto self = shared_from_this();
    // The common end of a batch, whether it was answered, halved or abandoned. It must run once
    // per batch, because placeCairnPicks() adds the files left out to the skipped count.
    auto place = [self, run, start, count](Picks picks) {
        self->placeCairnPicks(*run, start, count, picks);
        self->nextCairnBatch(run, start + count);
    };
    // The failure that made the run give up arrives here as the next attempt. Three timeouts on
    // attempts 0 to 2 come in with attempt 3: they are counted, no halves are sent, and the empty
    // picks mark the whole batch as skipped.
    if (gaveUp_) {
        run->outcome.failedBatches += static_cast<int>(attempt);
        return place({});
    }
    if (attempt == std::size(kCairnLineChars)) {
        // Shorter lines did not help: the batch goes in halves.
        run->outcome.failedBatches += static_cast<int>(attempt);
        // The halves go back to the longest lines. runSplitting() begins by sending the whole
        // batch once more, so if that fails and both halves succeed, the batch has 3 + 1 = 4
        // failed requests.
        Prompt prompt = [](const std::vector<Brief>& briefs) {
            return cairnPrompt(briefs, static_cast<int>(kCairnLineChars[0]));
        };
        return runSplitting(std::move(batch), Kind::cairns, std::move(prompt), [run, place](Picks picks, int failures) {
            run->outcome.failedBatches += failures;
            place(std::move(picks));
        });
    }
    request(Kind::cairns, cairnPrompt(batch, static_cast<int>(kCairnLineChars[attempt])),
            [self, run, start, attempt, place](std::optional<Picks> picks) {
                if (!picks) return self->tryCairnBatch(run, start, attempt + 1);
                // Success on attempt 2 means that two requests failed before it.
                run->outcome.failedBatches += static_cast<int>(attempt);
                place(std::move(*picks));
            });
}

void AutoOrganizer::placeCairnPicks(CairnRun& run, std::size_t start, std::size_t count, const Picks& picks) {
    std::map<std::int64_t, std::string> names;
    // Only ids of this batch may be placed; the model may name others, and those are ignored
    // below.
    for (std::size_t i = start; i < start + count; ++i) names.emplace(run.briefs[i].id, run.briefs[i].name);
    std::set<std::int64_t> placed;
    for (const auto& pick : picks) {
        const std::string name = cleanCairnName(pick.name);
        std::vector<std::int64_t> ids;
        std::vector<std::string> fileNames;
        for (const auto id : pick.fileIds) {
            const auto found = names.find(id);
            // The first usable group to name a file keeps it, and an id repeated within one group
            // is taken once.
            if (found == names.end() || placed.count(id)) continue;
            placed.insert(id);
            ids.push_back(id);
            fileNames.push_back(found->second);
        }
        if (name.empty() || ids.empty()) {
            for (const auto id : ids) placed.erase(id);  // still free for a later group
            continue;
        }
        const std::string key = lowercased(name);
        // Groups whose names match ignoring case become one proposal, even across batches. The
        // earlier spelling and reason stay, and the files are appended to both lists in step.
        if (auto known = run.byKey.find(key); known != run.byKey.end()) {
            CairnProposal& earlier = run.outcome.cairns[known->second];
            earlier.fileIds.insert(earlier.fileIds.end(), ids.begin(), ids.end());
            earlier.fileNames.insert(earlier.fileNames.end(), fileNames.begin(), fileNames.end());
            earlier.accepted = true;
        } else {
            // The size is taken before push_back, so it is the place the new proposal is about to
            // get.
            run.byKey.emplace(key, run.outcome.cairns.size());
            run.outcome.cairns.push_back({name, std::move(ids), std::move(fileNames), trimmedWhy(pick.why), true});
        }
    }
    // `placed` holds nothing but ids of this batch, so with distinct ids the difference cannot go
    // below zero.
    run.outcome.skipped += static_cast<int>(count - placed.size());
}

// ---- Requests ----

void AutoOrganizer::runSplitting(std::vector<Brief> batch, Kind kind, Prompt prompt,
                                 std::function<void(Picks, int)> done) {
    if (cancelled_) return;
    // No request was sent, so no failure is reported; the caller still gets its callback and can
    // finish the run.
    if (gaveUp_) return done({}, 0);
    auto self = shared_from_this();
    // Built before the call below, where `batch` is moved into the callback; the order in which
    // arguments are evaluated is not fixed.
    const std::string text = prompt(batch);
    request(kind, text, [self, batch = std::move(batch), kind, prompt, done](std::optional<Picks> picks) mutable {
        if (picks) return done(std::move(*picks), 0);
        // A single brief cannot be split further, so it is given up with one failure and no picks.
        if (batch.size() <= 1) return done({}, 1);
        // An odd batch leaves the larger part second: 5 becomes 2 and 3. Neither half is empty, as
        // the size is at least 2 here.
        const std::size_t half = batch.size() / 2;
        std::vector<Brief> first(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(half));
        std::vector<Brief> second(batch.begin() + static_cast<std::ptrdiff_t>(half), batch.end());
        // The second half is sent from the first half's callback, which keeps requests one at a
        // time and the picks in batch order.
        self->runSplitting(std::move(first), kind, prompt,
                           [self, second = std::move(second), kind, prompt, done](Picks a, int fa) mutable {
                               self->runSplitting(std::move(second), kind, prompt,
                                                  [a = std::move(a), fa, done](Picks b, int fb) mutable {
                                                      a.insert(a.end(), b.begin(), b.end());
                                                      // The 1 is this batch's own failed request. If 20
                                                      // fail, the first 10 succeed, and the second 10 fail
                                                      // but both their halves succeed, the total is 1 + 0
                                                      // + 1 = 2.
                                                      done(std::move(a), 1 + fa + fb);
                                                  });
                           });
    });
}

namespace {

// The picks of an answer that followed its schema; absent when a value is of
// a type the schema promised otherwise.
std::optional<std::vector<nlohmann::json>> answerItems(const std::string& text, std::string_view list) {
    std::string refused;
    const auto value = ModelReplyJson::parse(text, refused);
    // An absent result makes the request count as failed and be retried, whereas an empty list is
    // a valid answer that proposes nothing.
    if (!value || !value->is_object()) return std::nullopt;
    const auto items = value->find(std::string(list));
    if (items == value->end() || !items->is_array()) return std::nullopt;
    return items->get<std::vector<nlohmann::json>>();
}

}  // namespace

void AutoOrganizer::request(Kind kind, std::string prompt, std::function<void(std::optional<Picks>)> done) {
    if (cancelled_) return;
    CancellationToken token;
    // Replaced by every request, so cancel() reaches the latest one.
    inFlight_ = token;
    const std::string instructions(kind == Kind::tags ? kTagInstructions : kCairnInstructions);
    // Held by reference in the work below, so the schema string must outlive the request, even one
    // that has passed its deadline.
    const std::string& schema = kind == Kind::tags ? tagSchema() : cairnSchema();
    auto self = shared_from_this();
    auto operation = [self, token, prompt = std::move(prompt), instructions,
                      &schema](std::function<void(std::optional<std::string>)> reply) {
        // Captures the model's shared pointer but not `self`: the work runs off the main executor
        // and must not touch the organiser's fields, which have no lock.
        auto work = [model = self->model_, token, prompt, instructions, &schema, reply] {
            LanguageModelSession session(model, {}, instructions);
            const auto answer = session.respondGuided(prompt, schema, {}, token);
            if (answer.end == ModelReply::End::finished) return reply(answer.text);
            if (answer.end == ModelReply::End::failed) log("Orvane organize: model call failed: ", answer.error);
            // Any end other than finished gives no value; only a failed one is logged.
            reply(std::nullopt);
        };
        try {
            // A std::system_error here means the thread could not be started. Replying at once
            // lets the request fail straight away instead of waiting out its deadline.
            self->spawn_(work);
        } catch (const std::system_error& e) {
            log("Orvane organize: model call failed: ", e.what());
            reply(std::nullopt);
        }
    };
    // Turns the raw reply into picks. It changes the timeout count, `gaveUp_` and, through `done`,
    // the run itself without a lock, so it must run on the main executor.
    auto completion = [self, token, kind, done](DeadlineResult<std::string> result) {
        // A request past its deadline stops, instead of running on while the
        // next one queues behind it for the processor.
        token.cancel();
        if (self->cancelled_) return;
        if (result.timedOut) {
            // `gaveUp_` is set before `done` is called, so the retry logic already sees it and
            // sends nothing more.
            if (++self->consecutiveTimeouts_ >= kMaxConsecutiveTimeouts && !self->gaveUp_) {
                self->gaveUp_ = true;
                log("Orvane organize: stopped after ", kMaxConsecutiveTimeouts,
                    " requests in a row ran past their deadline");
            }
        } else {
            // Any reply within the deadline breaks the row, even a failed one: two timeouts, a
            // quick failure and another timeout leave the count at 1.
            self->consecutiveTimeouts_ = 0;
        }
        if (!result.value) return done(std::nullopt);
        // The list names have to match the ones the two schemas ask for.
        const auto items = answerItems(*result.value, kind == Kind::tags ? "files" : "cairns");
        if (!items) return done(std::nullopt);
        Picks picks;
        for (const auto& item : *items) {
            // A malformed entry is left out on its own; the rest of the answer still counts.
            if (!item.is_object()) continue;
            Pick pick;
            if (auto why = item.find("why"); why != item.end() && why->is_string()) pick.why = why->get<std::string>();
            if (kind == Kind::tags) {
                // `item` is const, and operator[] on a const object requires the key to exist,
                // hence the contains() test first.
                const auto id = item.contains("fileId") ? integer(item["fileId"]) : std::nullopt;
                if (!id) continue;
                pick.fileId = *id;
                if (auto tags = item.find("tags"); tags != item.end() && tags->is_array()) {
                    for (const auto& t : *tags) {
                        if (t.is_string()) pick.tags.push_back(validUTF8(t.get<std::string>()));
                    }
                }
            } else {
                // A group without a usable name or ids is still passed on; placeCairnPicks() drops
                // it and leaves its files free.
                if (auto name = item.find("name"); name != item.end() && name->is_string())
                    pick.name = validUTF8(name->get<std::string>());
                if (auto ids = item.find("fileIds"); ids != item.end() && ids->is_array()) {
                    for (const auto& v : *ids) {
                        if (auto id = integer(v)) pick.fileIds.push_back(*id);
                    }
                }
            }
            pick.why = validUTF8(pick.why);
            picks.push_back(std::move(pick));
        }
        done(std::move(picks));
    };
    withDeadline<std::string>(main_, kRequestDeadlineSeconds, std::move(operation), std::move(completion));
}

}  // namespace orvane
