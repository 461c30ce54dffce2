// The two-step verify-and-clear of a camera or card: a planning run writes
// "clear_plan.json", the model shows it, and only a confirmed second run
// deletes. One plan at a time: while a plan is shown, prepared or carried
// out, no other is started, and the plan carried out must be the one shown.
#include <QFile>
#include <QLocale>

#include "app/core/model.h"

namespace qf::app {
namespace {

bool isClearAction(ModelAction action) {
  return action == ModelAction::verifyClearPlan || action == ModelAction::clearExecute;
}

}  // namespace

void Model::startClear(const std::optional<QString>& cardPath, const std::optional<QDate>& before) {
  bool clearing = pendingClear_.has_value() || (busy_ && isClearAction(*busy_));
  for (const EngineAction& waiting : queue_) clearing = clearing || isClearAction(waiting.action);
  if (clearing) {
    setLastResult(QStringLiteral("another clear is waiting for you — finish or cancel it first"), true);
    return;
  }
  QStringList args = cardPath ? QStringList{"clear-card", *cardPath, "--plan"}
                              : QStringList{"camera", "--verify-clear", "--plan"};
  if (before) args << "--before" << QLocale(QLocale::C).toString(*before, QStringLiteral("yyyy-MM-dd"));
  runAction(ModelAction::verifyClearPlan, args);
}

void Model::verifyClearCamera(const std::optional<QDate>& before) { startClear(std::nullopt, before); }

void Model::confirmClearDelete() {
  const std::optional<ClearPlan> shown = pendingClear_;
  pendingClear_.reset();
  emit pendingClearChanged();
  if (!shown) return;
  const std::optional<ClearPlan> onDisk = readClearPlanFile();
  if (!onDisk || onDisk->model != shown->model || onDisk->source_path != shown->source_path) {
    setLastResult(QStringLiteral("the prepared clear changed since it was shown — nothing deleted; verify again"),
                  true);
    return;
  }
  runAction(ModelAction::clearExecute, {"execute-clear"});
}

void Model::cancelClearDelete() {
  pendingClear_.reset();
  emit pendingClearChanged();
  QFile::remove(clearPlanPath());
  setLastResult(QStringLiteral("clear cancelled — nothing deleted"), false);
}

}  // namespace qf::app
