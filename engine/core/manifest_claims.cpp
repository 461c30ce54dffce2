// Manifest: the claims of files by the passes that send them offsite.
#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"

namespace qf {

// Grants `owner` the keys it may send to `destId`, in one transaction: the result names the
// granted keys only, and an error means that none was granted. It cannot run inside an open
// transaction, since SQLite does not nest BEGIN. `abandoned` is called with the write lock held,
// so a slow answer keeps other writers waiting.
Result<std::set<std::string>, Manifest::Error> Manifest::claimUploads(
    const std::string& destId, const std::vector<std::string>& keys, const std::string& owner,
    const std::string& at, const std::function<bool(const UploadClaim&)>& abandoned) {
  std::set<std::string> granted;
  if (keys.empty()) return granted;
  // IMMEDIATE: the write lock is taken before the checks, so no other pass
  // can claim a key between this one's check and its write.
  if (auto begun = run("BEGIN IMMEDIATE"); !begun) return begun.error();
  // The rollback's own result is dropped so that the caller gets the error that caused it.
  auto fail = [this](Error e) -> Result<std::set<std::string>, Error> {
    (void)run("ROLLBACK");
    return e;
  };
  for (const std::string& key : keys) {
    if (granted.count(key)) continue;
    if (!queryRows("SELECT 1 FROM copies WHERE quick_key=? AND dest_id=? AND verified_at IS NOT NULL",
                   {key, destId})
             .empty()) {
      continue;
    }
    const auto held =
        queryRows("SELECT owner, claimed_at FROM upload_claims WHERE quick_key=? AND dest_id=?",
                  {key, destId});
    if (!held.empty()) {
      ManifestRows::Reader r(held[0]);
      const UploadClaim claim{key, destId, r.text(0), r.text(1)};
      // The owner's own claim is renewed with the new time, and a row that cannot be read does not
      // block the key.
      if (r.ok() && claim.owner != owner && !abandoned(claim)) continue;
    }
    auto written = run(
        "INSERT OR REPLACE INTO upload_claims (quick_key, dest_id, owner, claimed_at)"
        " VALUES (?,?,?,?)",
        {key, destId, owner, at});
    if (!written) return fail(written.error());
    granted.insert(key);
  }
  if (auto committed = run("COMMIT"); !committed) return fail(committed.error());
  return granted;
}

// Matching on the owner leaves a claim standing that another pass has since taken over. The keys
// go one by one, so after an error the earlier ones stay released unless the caller's transaction
// undoes them.
Status<Manifest::Error> Manifest::releaseUploads(const std::string& destId,
                                                 const std::vector<std::string>& keys,
                                                 const std::string& owner) {
  for (const std::string& key : keys) {
    auto done = run("DELETE FROM upload_claims WHERE quick_key=? AND dest_id=? AND owner=?",
                    {key, destId, owner});
    if (!done) return done;
  }
  return Done{};
}

// Covers every destination at once, and succeeds when the owner holds nothing.
Status<Manifest::Error> Manifest::releaseAllUploads(const std::string& owner) {
  return run("DELETE FROM upload_claims WHERE owner=?", {owner});
}

std::vector<Manifest::UploadClaim> Manifest::uploadClaims(const std::string& destId) const {
  std::vector<UploadClaim> out;
  for (const auto& row : queryRows(
           "SELECT quick_key, owner, claimed_at FROM upload_claims WHERE dest_id=? ORDER BY quick_key",
           {destId})) {
    ManifestRows::Reader r(row);
    UploadClaim claim{r.text(0), destId, r.text(1), r.text(2)};
    if (r.ok()) out.push_back(std::move(claim));
  }
  return out;
}

}  // namespace qf
