/*
 * Runs the blocked-device check against made-up sysfs and /proc trees, one device per case, and
 * compares the whole resulting UsbBlock. The captions and the descriptor parser are tested
 * separately with hand-made values, without a device tree.
 */
#include "app/platform/camera_check.h"

#include <gtest/gtest.h>

#include "app/platform/usb_fixture.h"

namespace qf::app {
namespace {

// 65536 + 7 = 65543; the devices in the table and the node path opened by the holder use the same
// bus and device numbers.
constexpr quint64 kId = (1u << 16) | 7u;  // bus 1, device 7

// One device, at most one process holding it, and the block that should come out; no expected
// value means the device must not be listed.
struct Case {
  const char* name;
  UsbFixture::Device device;
  QString holder;  // program with the node open; empty: none
  qint64 holderUid;  // -1: our own
  std::optional<UsbBlock> expected;
};

TEST(CameraCheck, FindsTheDevicesOthersHoldOrTheSystemRefused) {
  const qint64 me = getuid();
  // An id far from our own that should have no entry in the user database, since the expected
  // account name is "other".
  const qint64 stranger = me + 424242;
  const UsbFixture::Device claimedCamera{"1-2", 1, 7, "Canon EOS R6", {6}, true, "usbfs"};
  // Builds the expected result for a camera, so the table rows state only the name and the block.
  auto camera = [](QString name, CameraBlock block) {
    return UsbBlock{kId, std::move(name), std::move(block), QStringLiteral("camera")};
  };
  // Some rows differ in one respect only: gvfsd-gphoto2 is fine under our own account but blocks
  // under another, and an empty holder blocks only when usbfs has the interface. The last row
  // lists storage before still image to show that the order of interfaces doesn't decide the kind.
  const Case cases[] = {
      {"held by our engine", claimedCamera, "quietframe-native", -1, std::nullopt},
      {"held by the gphoto2 tool", claimedCamera, "gphoto2", -1, std::nullopt},
      {"held by our own desktop camera service", claimedCamera, "gvfsd-gphoto2", -1, std::nullopt},
      {"held by another program", claimedCamera, "darktable", -1,
       camera("Canon EOS R6", {CameraBlock::OtherApp, "darktable"})},
      {"held by another account", claimedCamera, "gvfsd-gphoto2", stranger,
       camera("Canon EOS R6", {CameraBlock::OtherAccount, "other"})},
      {"claimed by a process we cannot see", claimedCamera, "", -1,
       camera("Canon EOS R6", {CameraBlock::OtherAccount, "other"})},
      {"free camera", {"1-2", 1, 7, "Canon EOS R6", {6}, true, ""}, "", -1, std::nullopt},
      {"not allowed, no name", {"1-2", 1, 7, "", {6}, false, ""}, "", -1,
       camera("Camera", {CameraBlock::NotAllowed, {}})},
      {"card reader in use by the kernel", {"1-2", 1, 7, "Reader", {8}, true, "usb-storage"}, "", -1, std::nullopt},
      {"card reader not allowed", {"1-2", 1, 7, "", {8}, false, ""}, "", -1,
       UsbBlock{kId, "Card reader", {CameraBlock::NotAllowed, {}}, QStringLiteral("card reader")}},
      {"no vendor id", {"1-2", 1, 7, "Thing", {6}, false, "", false}, "", -1,
       UsbBlock{kId, "USB device", {CameraBlock::NotAllowed, {}}, std::nullopt}},
      {"a keyboard", {"1-2", 1, 7, "Keys", {3}, false, ""}, "", -1, std::nullopt},
      {"camera and storage in one, held", {"1-2", 1, 7, "Combo", {8, 6}, true, "usbfs"}, "shotwell", -1,
       camera("Combo", {CameraBlock::OtherApp, "shotwell"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so no device or process is left over from the one before.
    UsbFixture fixture;
    fixture.add(c.device);
    // A process of ours without the node open is present each time, so the search must pass it
    // over and not take the first process it meets.
    fixture.process(300, "bash", me, "");
    if (!c.holder.isEmpty()) {
      // The path must match bus 1, device 7, or the process would not be seen as the holder.
      fixture.process(4321, c.holder, c.holderUid < 0 ? me : c.holderUid, "/dev/bus/usb/001/007");
    }
    const QList<UsbBlock> found = CameraCheck::blocked({fixture.sys(), fixture.proc(), static_cast<uid_t>(me)});
    if (!c.expected) {
      EXPECT_TRUE(found.isEmpty()) << found.value(0).name.toStdString();
    } else {
      // ASSERT rather than EXPECT, because found[0] is read next.
      ASSERT_EQ(found.size(), 1);
      EXPECT_EQ(found[0], *c.expected) << found[0].name.toStdString() << " / " << found[0].block.who.toStdString();
    }
  }
}

TEST(CameraCheck, Captions) {
  const UsbBlock cases[] = {
      {1, "R6", {CameraBlock::OtherAccount, "Ann Smith"}, "camera"},
      {1, "R6", {CameraBlock::OtherApp, "darktable"}, "camera"},
      {1, "USB device", {CameraBlock::NotAllowed, {}}, std::nullopt},
      {1, "Card reader", {CameraBlock::NotAllowed, {}}, "card reader"},
  };
  const QString expected[] = {
      "The \u201CAnn Smith\u201D account on this computer is using this camera. Log that account out, then "
      "reconnect it.",
      "darktable is using this camera. Quit it, then reconnect the camera.",
      "This computer hasn't let this USB device connect. If it's your camera or card reader, allow it in the "
      "system's USB device policy (such as USBGuard), then reconnect it.",
      "This computer hasn't let this card reader connect. To use it, allow it in the system's USB device policy "
      "(such as USBGuard), then reconnect it.",
  };
  // Cases and expected texts are paired by index, so a new case needs an entry in both arrays and
  // a higher limit here.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cases[i].caption(), expected[i]);
}

TEST(CameraCheck, InterfaceClassesFromDescriptors) {
  // The first byte is the descriptor's own length: 0x12 is 18, made of 2 + 16 bytes. The sizes are
  // passed explicitly in these lines because the data contains zero bytes, which would end a plain
  // C string.
  const QByteArray device = QByteArray("\x12\x01", 2) + QByteArray(16, '\0');
  const QByteArray config = QByteArray("\x09\x02", 2) + QByteArray(7, '\0');
  const QByteArray ptp = QByteArray("\x09\x04\x00\x00\x03\x06\x01\x01\x00", 9);
  const QByteArray endpoint = QByteArray("\x07\x05\x81\x02\x00\x02\x00", 7);
  const QByteArray storage = QByteArray("\x09\x04\x01\x00\x02\x08\x06\x50\x00", 9);
  // The descriptors start at 0, 18, 27, 36 and 43. Those at 27 and 43 have type 4, and their byte
  // 5 holds 6 and 8; the endpoint between them is stepped over.
  EXPECT_EQ(CameraCheck::interfaceClasses(device + config + ptp + endpoint + storage), (QList<int>{6, 8}));
  // The length byte says 9 but only 5 bytes remain.
  EXPECT_TRUE(CameraCheck::interfaceClasses(device + config + ptp.left(5)).isEmpty()) << "cut short";
  // The valid interface after the bad entry must not be reported either.
  EXPECT_TRUE(CameraCheck::interfaceClasses(QByteArray("\x00\x04", 2) + ptp).isEmpty()) << "zero length";
  EXPECT_EQ(CameraCheck::accountName(static_cast<uid_t>(-1)), "other");
}

}  // namespace
}  // namespace qf::app
