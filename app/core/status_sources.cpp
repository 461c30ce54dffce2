/*
 * Decodes the parts of the status document that describe photo sources, and settles which album a
 * trusted card uses. The overloads nest: a card's "destination" and "safety" objects go through
 * their own read overloads, with the same decoder d carried along, so an error deep inside is
 * reported with its full path, as in "mounted[0].trusted: missing". Whether a key is required or
 * optional here decides if its absence rejects the whole document or leaves an empty optional.
 */
#include "app/core/status_sources.h"

namespace qf::app {

std::optional<QString> TrustedCard::resolvedAlbum() const {
  // The service is tested for presence before it is dereferenced. With "album": "Old" and a
  // destination holding only "service": "gphotos", this branch returns an absent album, not "Old".
  if (destination && (!destination->service || *destination->service == "gphotos")) {
    return destination->album;
  }
  // Reached without a destination or with one for another service: service "other" with album
  // "New" still gives the top-level "Old".
  return album;
}

bool read(const QJsonValue& v, SourceDestination& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "service", out.service, d);
    optional(o, "album", out.album, d);
  });
}

bool read(const QJsonValue& v, TrustedCard& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "name", out.name, d);
    optional(o, "uuid", out.uuid, d);
    optional(o, "match", out.match, d);
    optional(o, "album", out.album, d);
    optional(o, "destination", out.destination, d);
  });
}

bool read(const QJsonValue& v, PendingCamera& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "model", out.model, d);
    optional(o, "seen_at", out.seen_at, d);
  });
}

bool read(const QJsonValue& v, NotAsImported& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "name", out.name, d);
    required(o, "why", out.why, d);
  });
}

bool read(const QJsonValue& v, CardSafety& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    // With every key optional, a verdict holding just "checked_at" decodes. An absent "safe" is
    // then neither true nor false, so callers must test for presence before reading the value.
    optional(o, "safe", out.safe, d);
    optional(o, "files", out.files, d);
    optional(o, "unprotected", out.unprotected, d);
    optional(o, "not_imported", out.not_imported, d);
    optional(o, "checked_at", out.checked_at, d);
    optional(o, "copies", out.copies, d);
    optional(o, "unread", out.unread, d);
    optional(o, "unlisted", out.unlisted, d);
    optional(o, "not_read", out.not_read, d);
    optional(o, "card_gone", out.card_gone, d);
    optional(o, "import_failed", out.import_failed, d);
    optional(o, "not_read_again", out.not_read_again, d);
    optional(o, "kept_by_clear", out.kept_by_clear, d);
    optional(o, "unread_again", out.unread_again, d);
    optional(o, "not_as_imported", out.not_as_imported, d);
    optional(o, "withdrawn", out.withdrawn, d);
    optional(o, "deleted", out.deleted, d);
    optional(o, "emptied", out.emptied, d);
    optional(o, "checked", out.checked, d);
    optional(o, "reason", out.reason, d);
    optional(o, "new_files", out.new_files, d);
    optional(o, "since", out.since, d);
  });
}

bool read(const QJsonValue& v, MountedCard& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "path", out.path, d);
    required(o, "name", out.name, d);
    optional(o, "uuid", out.uuid, d);
    // Required although the member defaults to false: a card without this key is an error, not an
    // untrusted card.
    required(o, "trusted", out.trusted, d);
    optional(o, "safety", out.safety, d);
  });
}

bool read(const QJsonValue& v, AwayCard& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "name", out.name, d);
    optional(o, "uuid", out.uuid, d);
    optional(o, "safety", out.safety, d);
  });
}

bool read(const QJsonValue& v, FolderSourceStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    required(o, "id", out.id, d);
    required(o, "path", out.path, d);
    required(o, "connected", out.connected, d);
    optional(o, "excluded", out.excluded, d);
    optional(o, "date_from", out.date_from, d);
    optional(o, "album", out.album, d);
    optional(o, "seen", out.seen, d);
  });
}

bool read(const QJsonValue& v, PhotosLibraryStatus& out, JsonDecoder& d) {
  return readObject(v, d, [&](const QJsonObject& o) {
    optional(o, "enabled", out.enabled, d);
    optional(o, "album", out.album, d);
    optional(o, "seen", out.seen, d);
  });
}

}  // namespace qf::app
