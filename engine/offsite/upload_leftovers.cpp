/*
 * Both functions start from one listing of the uploads open under the remote's prefix. clean
 * compares that listing with the local records in both directions: a listed upload is judged by
 * its record, or by its age when it has none, and a record whose upload is no longer listed is
 * dropped. Failures are collected in the outcome and do not stop the loop.
 */
#include "engine/offsite/upload_leftovers.h"

#include <algorithm>

namespace qf::UploadLeftovers {

std::string prefixOf(const RemoteSpec& remote) { return remote.key(""); }

Result<std::vector<OpenUpload>, S3Error> openUnder(const S3Client& client, const RemoteSpec& remote) {
  auto listed = client.listUploads(prefixOf(remote));
  if (!listed.ok()) return listed.error();
  std::vector<OpenUpload> out = std::move(listed).value();
  // Two uploads without a time compare as equal, so the stable sort keeps them in listed order:
  // times 5, none, 3 become 3, 5, none.
  std::stable_sort(out.begin(), out.end(), [](const OpenUpload& a, const OpenUpload& b) {
    if (a.initiated && b.initiated) return *a.initiated < *b.initiated;
    return a.initiated.has_value() && !b.initiated;
  });
  return out;
}

Outcome clean(const S3Client& client, StartedUploads& started, const RemoteSpec& remote,
              const std::function<bool(const StartedUploads::Upload&)>& stillNeeded, Date now) {
  Outcome outcome;
  const std::vector<StartedUploads::Upload> kept = started.of(remote.id, remote.bucket);
  auto listed = client.listUploads(prefixOf(remote));
  if (!listed.ok()) {
    outcome.problems.push_back("couldn't list the unfinished uploads: " + listed.error().describe());
    // The records stay untouched here: without a listing, each of them would look like an upload
    // that is gone.
    return outcome;
  }
  auto abort = [&](const OpenUpload& open) {
    auto gone = client.abortUpload(open.key, open.uploadId);
    // A 404 means the upload is already gone, so it counts as aborted and its record can go too.
    if (gone.ok() || (gone.error().kind == S3Error::Kind::http && gone.error().status == 404)) {
      ++outcome.aborted;
      return true;
    }
    outcome.problems.push_back("couldn't abort the unfinished upload of " + open.key + ": " +
                               gone.error().describe());
    return false;
  };
  for (const OpenUpload& open : listed.value()) {
    const auto mine = std::find_if(kept.begin(), kept.end(), [&](const StartedUploads::Upload& u) {
      return u.uploadId == open.uploadId && u.key == open.key;
    });
    if (mine != kept.end()) {
      // The record is dropped after a successful abort; if the abort fails it stays, and a later
      // run can try again.
      if (!stillNeeded(*mine) && abort(open)) (void)started.forget(mine->uploadId);
    } else if (open.initiated && now - *open.initiated > staleAfter) {
      abort(open);
    }
  }
  // Read before the listing: an upload kept since then is not among them.
  for (const auto& u : kept) {
    const bool open = std::any_of(listed.value().begin(), listed.value().end(),
                                  [&](const OpenUpload& o) { return o.uploadId == u.uploadId; });
    if (!open) (void)started.forget(u.uploadId);
  }
  return outcome;
}

}  // namespace qf::UploadLeftovers
