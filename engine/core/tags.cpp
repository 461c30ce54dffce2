/*
 * Holds the rule for what a tag looks like and turns requests about photos into ManifestTags
 * calls. Tag and album text from callers passes through normalize() before it is written. Changes
 * over many keys run through changeEach(), whose callback reports for one photo whether it
 * changed, already matched or failed; tags share changeTags() and the two rating columns share
 * setRatingColumn(). Import tags belong to a source until applySourceTags() copies them to the
 * files of a session. sidecar() needs no manifest and builds its text from the values it is given.
 */
#include "engine/core/tags.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "engine/core/local_time.h"
#include "engine/core/manifest_tags.h"
#include "engine/core/one_commit.h"
#include "engine/core/utf8.h"

namespace qf::Tags {
namespace {

using ManifestConnection::decimal;

constexpr size_t maxTagCharacters = 64;

// At most `limit` user-perceived characters (grapheme clusters) of `text`.
std::string firstCharacters(const std::string& text, size_t limit) {
  // A character takes at least one byte, so text this short cannot exceed the limit and ICU is not
  // needed.
  if (text.size() <= limit) return text;  // fewer bytes than the limit
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the text is kept uncut rather than lost.
  if (U_FAILURE(status) || !it) return text;
  // The iterator keeps a reference to `u`, so `u` must stay alive and unchanged while it is used.
  it->setText(u);
  int32_t end = it->first();
  // Boundaries are UTF-16 offsets into `u`, not byte offsets into `text`, so the cut is made on
  // `u`. For 65 times "e" plus a combining accent, `end` stops at 128 units, which come back as
  // 192 bytes.
  for (size_t n = 0; n < limit; ++n) {
    int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) return text;
    end = next;
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

// Drops blank entries but keeps repeats and case variants, unlike parseList().
std::vector<std::string> normalizedAll(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    if (auto n = normalize(tag)) out.push_back(std::move(*n));
  }
  return out;
}

// Working byte by byte is sound for UTF-8, since the bytes of a multi-byte character never equal
// these ASCII ones. An apostrophe may stay, because sidecar() puts the result in element text.
std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Sets one column of "library_ratings" (with `write`) to `value` for each
// known key whose column (`column` of its rating) is not that value already.
using RatingWrite = Status<ManifestError> (*)(Manifest&, const std::string&, const Manifest::Param&);
using RatingColumn = std::optional<int64_t> (*)(const Rating&);
ChangeCount setRatingColumn(Manifest& manifest, const std::vector<std::string>& keys, RatingWrite write,
                            RatingColumn column, const std::optional<int64_t>& value) {
  const Manifest::Param param = value ? decimal(*value) : Manifest::Param{};
  return changeEach(manifest, keys, [&](const std::string& key) {
    // The comparison uses what rating() reads, so a missing row equals an empty value: clearing
    // the pick of a photo that has no row writes nothing and counts as already.
    if (column(rating(manifest, key)) == value) return Change::already;
    return write(manifest, key, param).ok() ? Change::changed : Change::failed;
  });
}

// Adds (`add`) or removes each tag of `tagList` on each known key: changed
// when some row was written or removed.
ChangeCount changeTags(Manifest& manifest, const std::vector<std::string>& keys,
                       const std::vector<std::string>& tagList, bool add) {
  const std::string at = localtime::isoTimestamp(now());
  return changeEach(manifest, keys, [&](const std::string& key) {
    bool changed = false;
    bool failed = false;
    for (const auto& tag : tagList) {
      // The write happens before the flags are combined, so a tag that changed or failed does not
      // keep the later ones from being tried.
      const auto done =
          add ? ManifestTags::addTag(manifest, key, tag, at) : ManifestTags::removeTag(manifest, key, tag);
      changed = changed || (done.ok() && done.value());
      failed = failed || !done.ok();
    }
    // A change outweighs a failure: a photo that gained one tag and failed on another counts as
    // changed. With an empty list neither flag is set and the photo counts as already.
    if (changed) return Change::changed;
    return failed ? Change::failed : Change::already;
  });
}

}  // namespace

std::optional<std::string> normalize(std::string_view text) {
  std::u32string joined;
  bool inWord = false;
  for (char32_t c : utf8::decode(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      inWord = false;
      continue;
    }
    // The blank is added when the next word starts, not when white space is met, so none appears
    // at either end and a run of white space gives one.
    if (!inWord && !joined.empty()) joined += U' ';
    inWord = true;
    joined += c;
  }
  if (joined.empty()) return std::nullopt;
  // Cutting after the join keeps surplus white space from using up the limit.
  return firstCharacters(utf8::encode(joined), maxTagCharacters);
}

std::vector<std::string> parseList(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t start = 0;
  // `<=` gives the piece after a last comma its turn: for "a," the second pass starts at 2, the
  // size, where substr() is still valid and yields an empty piece.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (auto tag = normalize(text.substr(start, comma - start))) {
      // The root locale keeps the folding independent of the user's language, such as Turkish with
      // its own rule for "I". The folded form serves only as the key in `seen`; the spelling that
      // was typed is returned.
      icu::UnicodeString lower = icu::UnicodeString::fromUTF8(*tag);
      lower.toLower(icu::Locale::getRoot());
      std::string folded;
      lower.toUTF8String(folded);
      if (seen.insert(folded).second) out.push_back(std::move(*tag));
    }
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> tags(const Manifest& manifest, const std::string& key) {
  return ManifestTags::tagsOf(manifest, key);
}

Rating rating(const Manifest& manifest, const std::string& key) {
  auto row = ManifestTags::ratingOf(manifest, key);
  if (!row) return {};
  return {row->stars.value_or(0), row->pick};
}

std::vector<TagCount> all(const Manifest& manifest) {
  std::vector<TagCount> out;
  for (auto& [tag, count] : ManifestTags::tagCounts(manifest)) out.push_back({tag, count});
  return out;
}

std::vector<AlbumLink> albumLinks(const Manifest& manifest) {
  std::vector<AlbumLink> out;
  for (auto& [tag, album] : ManifestTags::tagAlbums(manifest)) out.push_back({tag, album});
  return out;
}

ChangeCount add(Manifest& manifest, const std::vector<std::string>& keys,
                const std::vector<std::string>& tagTexts) {
  return changeTags(manifest, keys, normalizedAll(tagTexts), true);
}

ChangeCount remove(Manifest& manifest, const std::vector<std::string>& keys,
                   const std::vector<std::string>& tagTexts) {
  return changeTags(manifest, keys, normalizedAll(tagTexts), false);
}

ChangeCount setRating(Manifest& manifest, const std::vector<std::string>& keys, int64_t stars) {
  // Unrated reads as 0 stars and is stored as NULL.
  const auto value = stars < 1 ? std::nullopt : std::optional<int64_t>(std::min<int64_t>(stars, 5));
  // `column` turns 0 stars back into nothing so that it can equal `value`; otherwise clearing an
  // unrated photo would count as a change. A request for 7 becomes 5 and is compared with the
  // stars as read.
  return setRatingColumn(
      manifest, keys, ManifestTags::setStars,
      [](const Rating& r) { return r.stars < 1 ? std::nullopt : std::optional<int64_t>(r.stars); }, value);
}

ChangeCount setPick(Manifest& manifest, const std::vector<std::string>& keys,
                    std::optional<int64_t> pick) {
  return setRatingColumn(manifest, keys, ManifestTags::setPick, [](const Rating& r) { return r.pick; }, pick);
}

std::vector<std::string> sourceTags(const Manifest& manifest, const std::string& kind,
                                    const std::string& ident) {
  return ManifestTags::sourceTags(manifest, kind, ident);
}

void setSourceTags(Manifest& manifest, const std::string& kind, const std::string& ident,
                   const std::vector<std::string>& tagTexts) {
  // Lives until the function returns, so the clearing and the inserts belong to one transaction.
  OneCommit commit(manifest);
  (void)ManifestTags::clearSourceTags(manifest, kind, ident);
  for (const auto& tag : normalizedAll(tagTexts)) {
    (void)ManifestTags::addSourceTag(manifest, kind, ident, tag);
  }
}

void setAlbum(Manifest& manifest, const std::string& tagText,
              const std::optional<std::string>& album) {
  auto tag = normalize(tagText);
  if (!tag) return;
  // Looked up after normalising, since tags are stored in that form. If photos carry "beach", a
  // request for "BEACH" links "beach"; with no stored form the typed one is used.
  if (auto stored = ManifestTags::storedTag(manifest, *tag)) tag = std::move(stored);
  std::optional<std::string> title = album ? normalize(*album) : std::nullopt;
  if (title) {
    (void)ManifestTags::linkAlbum(manifest, *tag, *title);
  } else {
    (void)ManifestTags::unlinkAlbum(manifest, *tag);
  }
}

std::optional<std::string> sidecar(const std::vector<std::string>& tagList, int64_t stars,
                                   std::optional<int64_t> pick) {
  // Only a rejection overrides the stars. A pick of 1 is not written, so a picked photo without
  // stars or tags gets no sidecar.
  const int64_t r = pick == -1 ? -1 : stars;
  if (tagList.empty() && r == 0) return std::nullopt;
  std::string x =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  // The rating is an attribute, so it must be added before the ">" that closes the start tag.
  if (r != 0) x += "\n    xmp:Rating=\"" + std::to_string(r) + "\"";
  x += ">";
  if (!tagList.empty()) {
    x += "\n   <dc:subject>\n    <rdf:Bag>\n";
    for (const auto& tag : tagList) x += "     <rdf:li>" + escapeXml(tag) + "</rdf:li>\n";
    x += "    </rdf:Bag>\n   </dc:subject>\n  ";
  }
  x += "</rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  return x;
}

std::vector<SourceTags> allSourceTags(const Manifest& manifest) {
  // The map's key order gives the sorting by kind, then ident. Tags are appended as the rows
  // arrive, so their order within a source is that of the query.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (auto& row : ManifestTags::allSourceTags(manifest)) {
    groups[{row.kind, row.ident}].push_back(std::move(row.tag));
  }
  std::vector<SourceTags> out;
  out.reserve(groups.size());
  for (auto& [source, tags] : groups) out.push_back({source.first, source.second, std::move(tags)});
  return out;
}

void applySourceTags(Manifest& manifest, int64_t sessionId) {
  const auto session = ManifestTags::sessionSource(manifest, sessionId);
  if (!session) return;

  // Tags found by source come first, so where both lists hold a tag in different case, the
  // spelling stored for the source is the one added.
  std::vector<std::string> tagList = sourceTags(manifest, session->kind, session->source);
  if (session->uuid) {
    auto byUuid = sourceTags(manifest, session->kind, *session->uuid);
    tagList.insert(tagList.end(), byUuid.begin(), byUuid.end());
  }
  if (tagList.empty()) return;

  // One statement per tag for all the session's files, all stamped with one
  // time. The table keeps one tag per photo regardless of case, so repeats
  // and tags a photo already holds are ignored.
  const std::string at = localtime::isoTimestamp(now());
  for (const auto& tag : tagList) {
    (void)ManifestTags::tagSessionFiles(manifest, sessionId, tag, at);
  }
}

}  // namespace qf::Tags
