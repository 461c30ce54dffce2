// Test support: a Model on the stand-in engine, with its own state directory,
// user defaults, clock and camera and folder watchers that record calls.
#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/model.h"
#include "app/tests/fake_engine.h"
#include "app/tests/scripted_prompter.h"

namespace qf::app::testing {

struct RecordingCameraWatch : CameraWatchControl {
  QStringList calls;
  void pause() override { calls << "pause"; }
  void resume() override { calls << "resume"; }
};

struct RecordingFolderWatch : FolderWatchControl {
  QList<QStringList> watched;
  void watch(const QStringList& paths) override { watched << paths; }
};

// The required keys of a status document plus `extra` members.
inline QByteArray statusDocument(const QByteArray& extra = {}) {
  QByteArray text = R"({"manifest": {"files": 0, "bytes": 0}, "archive": "/a", "auto_import": "known",
                        "trusted_cards": [], "mounted": [], "importing": false)";
  if (!extra.isEmpty()) text += ", " + extra;
  return text + "}\n";
}

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() {
    QDir().mkpath(state());
    setStatus(statusDocument());
  }
  ~ModelTest() override {
    if (model_) {
      waitFor([&] { return !model_->busy(); });
      model_.reset();
    }
  }

  // The settings file as the engine or the application last wrote it.
  QJsonObject config() const { return QJsonDocument::fromJson(readFile(state() + "/config.json")).object(); }
  // Waits until the model runs nothing; false on time-out.
  bool idle() { return waitFor([&] { return !model_->busy(); }); }

  QString state() const { return fake_.path("state"); }

  // What "status" prints from now on.
  void setStatus(const QByteArray& document) {
    writeFile(fake_.path("status.json"), document);
    fake_.script("status", ("file " + fake_.path("status.json") + "\n").toUtf8());
  }

  std::shared_ptr<QSettings> defaults() {
    if (!defaults_) defaults_ = std::make_shared<QSettings>(fake_.path("defaults.ini"), QSettings::IniFormat);
    return defaults_;
  }

  ModelOptions options() {
    ModelOptions o;
    o.engine = fake_.setup();
    o.stateDir = state();
    o.home = "/home/tester";
    o.userDefaults = defaults();
    o.clock = [this] { return now_; };
    o.startTimers = false;
    o.cameraSettleMs = 100;
    o.prompter = prompter_;
    o.desktop = desktop_;
    o.mountRoot = "/media/tester";
    return o;
  }

  // Builds the model and waits for its first refresh.
  Model& start(ModelOptions o) {
    model_ = std::make_unique<Model>(std::move(o));
    QObject::connect(model_.get(), &Model::refreshEnded, [this] { ++refreshes_; });
    model_->setCameraWatch(&camera_);
    model_->setFolderWatch(&folders_);
    waitForRefreshes(1);
    return *model_;
  }
  Model& start() { return start(options()); }

  // Engine calls whose first argument is `word`.
  int callsOf(const QString& word) const {
    int n = 0;
    for (int i = 0; i < fake_.calls(); ++i) n += fake_.args(i).value(0) == word;
    return n;
  }
  // The arguments of the last engine call whose first argument is `word`.
  QStringList lastCallOf(const QString& word) const {
    QStringList found;
    for (int i = 0; i < fake_.calls(); ++i) {
      if (fake_.args(i).value(0) == word) found = fake_.args(i);
    }
    return found;
  }
  // The key list handed to the last engine call whose first argument is
  // `word`, as it was when the call began.
  QByteArray keysOfLast(const QString& word) const {
    QByteArray found;
    for (int i = 0; i < fake_.calls(); ++i) {
      if (fake_.args(i).value(0) == word) found = fake_.keysOf(i);
    }
    return found;
  }
  // A sync's progress record in the state folder as the engine writes it:
  // process `pid` has copied `copied` of `total` files to `drive`, now.
  void writeSyncProgress(qint64 pid, const QString& drive, qint64 copied, qint64 total) {
    writeFile(state() + "/progress.json",
              QStringLiteral(R"({"active": true, "kind": "sync", "source": "%1", "done": %2, "total": %3, )"
                             R"("copied": %4, "updated_at": %5, "pid": %6})")
                  .arg(drive)
                  .arg(copied + 1)
                  .arg(total)
                  .arg(copied)
                  .arg(now_)
                  .arg(pid)
                  .toUtf8());
  }
  void waitForRefreshes(int n) {
    EXPECT_TRUE(waitFor([&] { return refreshesApplied() >= n; })) << "refreshes: " << refreshesApplied();
  }
  int refreshesApplied() const { return refreshes_; }

  FakeEngine fake_;
  RecordingCameraWatch camera_;
  RecordingFolderWatch folders_;
  std::shared_ptr<ScriptedPrompter> prompter_ = std::make_shared<ScriptedPrompter>();
  std::shared_ptr<RecordingDesktop> desktop_ = std::make_shared<RecordingDesktop>();
  double now_ = 1'800'000'000;
  std::shared_ptr<QSettings> defaults_;
  std::unique_ptr<Model> model_;
  int refreshes_ = 0;
};

}  // namespace qf::app::testing
