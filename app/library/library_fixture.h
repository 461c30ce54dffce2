// Test support: a library built by the real engine (photos of distinct
// content, dated by their file times, imported by the direct run), a model
// and engine setup on its state directory, and recording prompts.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/core/model.h"
#include "app/library/library_actions.h"
#include "app/library/library_store.h"
#include "app/tests/fake_engine.h"

namespace qf::app::testing {

// A finished engine run that printed `out` on standard output.
inline EngineOutcome printed(int status, const QString& out) {
  return {EngineRun{.status = status, .output = out, .standardOutput = out, .errorLines = {}}, {}};
}

// A store runner that answers with `answer` (called on a pool thread, so a
// test may hold an answer back) and delivers like the gateway: later, on the
// main thread, and never once the receiver is gone.
inline LibraryStore::Runner answering(std::function<EngineOutcome(const QStringList&)> answer) {
  return [answer](const QStringList& args, QObject* receiver, LibraryStore::Answer done) {
    QPointer<QObject> target(receiver);
    QThreadPool::globalInstance()->start([answer, args, target, done] {
      const EngineOutcome outcome = answer(args);
      QMetaObject::invokeMethod(qApp, [target, done, outcome] {
        if (target) done(outcome);
      }, Qt::QueuedConnection);
    });
  };
}

struct RecordingPrompts : LibraryPrompts {
  struct Question {
    QString message, informative, button;
    bool warning;
  };
  QList<Question> questions;
  bool answer = true;
  std::optional<QString> folder, album;
  QStringList revealed, opened;

  bool confirm(const QString& m, const QString& i, const QString& b, bool w) override {
    questions.append({m, i, b, w});
    return answer;
  }
  std::optional<QString> chooseFolder(const QString&, const QString& message) override {
    questions.append({message, {}, "Export Here", false});
    return folder;
  }
  // Runs while the album is asked for, as the events a modal dialog runs.
  std::function<void()> whileAsking;
  std::optional<QString> askAlbum(const QString& message, const QString&, const QStringList&) override {
    questions.append({message, {}, "Add", false});
    if (whileAsking) whileAsking();
    return album;
  }
  void reveal(const QStringList& paths) override { revealed = paths; }
  std::optional<QString> openFails;  // what open() answers
  std::optional<QString> open(const QString& path) override {
    opened << path;
    return openFails;
  }
};

class RealLibrary : public ::testing::Test {
 protected:
  // Photos IMG_<i>.JPG, i from 1 to `count`, the first `perDay` on the
  // newest day and so on back one day at a time; without `images`, a few
  // distinct bytes each (quick to make by the thousand; no preview).
  void build(int count, int perDay, bool images = true) {
    const QString photos = dir_.path() + "/photos";
    QDir().mkpath(photos);
    QDir().mkpath(state());
    for (int i = 1; i <= count; ++i) {
      const QString path = photos + QString("/IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
      if (images) {
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(i * 37 % 256, i * 11 % 256, 90));
        ASSERT_TRUE(image.save(path, "JPEG", 100));
      }
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::Append));
      file.write("photo " + QByteArray::number(i));  // distinct bytes after the image
      file.flush();      const QDateTime when(QDate(2024, 6, 30).addDays(-((i - 1) / perDay)), QTime(10, 0));
      ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    const EngineOutcome run = runToEnd(
        engine(), {"run", photos, "--archive", dir_.path() + "/archive", "--db", state() + "/manifest.db"});
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.run->status, 0) << run.run->output.toStdString();
    writeFile(state() + "/config.json",
              QJsonDocument(QJsonObject{{"archive", dir_.path() + "/archive"}}).toJson());
  }

  QString state() const { return dir_.path() + "/state"; }
  QString path(const QString& name) const { return dir_.path() + "/" + name; }

  EngineSetup engine() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUIETFRAME_STATE", state());
    env.insert("HOME", dir_.path());
    return {{program_}, env};
  }

  // From now on (for a model made after this call) the engine runs as a user
  // who cannot write past file permissions: as root, through setpriv
  // (util-linux) without the capabilities that bypass them. False when that
  // cannot be done here.
  bool engineWithoutOverride() {
    if (::geteuid() != 0) return true;
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) return false;
    program_ = path("engine-without-override");
    writeFile(program_, QString("#!/bin/sh\nexec '%1' --bounding-set -dac_override,-dac_read_search '%2' \"$@\"\n")
                            .arg(setpriv, kRealEngine)
                            .toUtf8());
    return QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // A model on the real engine and the library's state directory.
  Model& model() {
    if (!model_) {
      ModelOptions o;
      o.engine = engine();
      o.stateDir = state();
      o.home = dir_.path();
      o.userDefaults = std::make_shared<QSettings>(path("defaults.ini"), QSettings::IniFormat);
      o.startTimers = false;
      model_ = std::make_unique<Model>(std::move(o));
    }
    return *model_;
  }
  // Waits until the model has run everything queued.
  void settleModel() {
    EXPECT_TRUE(waitFor([&] { return !model().busy() && model().actionQueue().isEmpty(); }));
  }

  ~RealLibrary() override {
    if (model_) settleModel();
  }

  QTemporaryDir dir_;
  QString program_ = kRealEngine;
  std::unique_ptr<Model> model_;
};

}  // namespace qf::app::testing
