// The X keyboard: XTest key events, the XKB layout (groups, levels, key
// types) for finding keys, XkbLockGroup and XkbLockModifiers for the group
// and CapsLock, XChangeKeyboardMapping for spare keycodes, XQueryKeymap for
// held keys. Code points become keysyms through xkbcommon.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

#include "win/keyinput.h"
#include "win/x11_linux.h"

namespace win {
namespace {

class XlibKeyboard : public XKeyboard {
 public:
  explicit XlibKeyboard(Display* dpy) : dpy_(dpy) {}
  ~XlibKeyboard() override {
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
    x11::Close(dpy_);
  }

  void Refresh() override {
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = x11::Dead(dpy_) ? nullptr : XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd);
  }

  uint32_t Keysym(char32_t cp) override {
    if (cp == U'\n') return XK_Return;
    if (cp == U'\b') return XK_BackSpace;
    if (cp == U'\t') return XK_Tab;
    if (cp < 0x20 || cp == 0x7F) return 0;
    return xkb_utf32_to_keysym(cp);
  }

  // First the keys that give `keysym` with group `prefer` locked (a key of
  // fewer groups brings the locked group into its range: a space bar of one
  // group serves every layout), then the keys of the other groups.
  std::optional<Key> Find(uint32_t keysym, int prefer) override {
    if (xkb_ == nullptr || keysym == 0) return std::nullopt;
    for (int pass = 0; pass < 2; ++pass) {
      for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(xkb_, kc);
        if (groups == 0) continue;
        for (int g = 0; g < groups; ++g) {
          if (pass == 0 && g != InRange(kc, prefer, groups)) continue;
          if (pass == 1 && g == prefer) continue;
          const int locked = pass == 0 ? prefer : g;
          const int width = XkbKeyGroupWidth(xkb_, kc, g);
          if (width > 0 && XkbKeySymEntry(xkb_, kc, 0, g) == keysym) {
            return Key{static_cast<uint32_t>(kc), locked, false};
          }
          if (width > 1 && XkbKeySymEntry(xkb_, kc, 1, g) == keysym && ShiftGivesLevel2(kc, g)) {
            return Key{static_cast<uint32_t>(kc), locked, true};
          }
        }
      }
    }
    return std::nullopt;
  }

  std::vector<uint32_t> SpareKeycodes() override {
    std::vector<uint32_t> out;
    if (xkb_ == nullptr) return out;
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
      if (XkbKeyNumSyms(xkb_, kc) == 0) out.push_back(static_cast<uint32_t>(kc));
    }
    return out;
  }

  int Group() override {
    XkbStateRec state{};
    if (x11::Dead(dpy_) || XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
  }

  void LockGroup(int group) override {
    if (!x11::Dead(dpy_)) XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(group));
  }

  bool CapsLock() override {
    XkbStateRec state{};
    if (x11::Dead(dpy_) || XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return false;
    return (state.locked_mods & LockMask) != 0;
  }

  void SetCapsLock(bool on) override {
    if (!x11::Dead(dpy_)) XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  }

  void Remap(uint32_t keycode, uint32_t keysym) override {
    if (x11::Dead(dpy_)) return;
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy_, static_cast<int>(keycode), 2, syms, 1);
  }

  void Press(uint32_t keycode, bool down) override {
    if (!x11::Dead(dpy_)) XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
  }

  uint32_t ShiftKeycode() override { return Code(XK_Shift_L); }
  uint32_t ControlKeycode() override { return Code(XK_Control_L); }

  bool Held(uint32_t also) override {
    if (x11::Dead(dpy_)) return false;
    std::array<char, 32> keys{};
    XQueryKeymap(dpy_, keys.data());
    auto down = [&](KeySym sym) {
      KeyCode kc = XKeysymToKeycode(dpy_, sym);
      return kc != 0 && (keys[kc / 8] & (1 << (kc % 8))) != 0;
    };
    for (KeySym sym : {XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Shift_R,
                       XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift}) {
      if (down(sym)) return true;
    }
    KeySym extra = x11::VirtualKeySym(also);
    return extra != NoSymbol && down(extra);
  }

  bool Sync() override {
    if (x11::Dead(dpy_)) return false;
    XSync(dpy_, False);
    return !x11::Dead(dpy_);
  }

 private:
  uint32_t Code(KeySym sym) { return x11::Dead(dpy_) ? 0 : XKeysymToKeycode(dpy_, sym); }

  // The group of key `kc` (with `groups` groups) that locking `group` gives.
  int InRange(int kc, int group, int groups) {
    if (group < groups) return group;
    const unsigned char info = XkbKeyGroupInfo(xkb_, kc);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        return groups - 1;
      case XkbRedirectIntoRange: {
        const int g = XkbOutOfRangeGroupNumber(info);
        return g < groups ? g : 0;
      }
      default:
        return group % groups;
    }
  }

  // Whether Shift alone reaches level 2 of the key's type in group `g`.
  bool ShiftGivesLevel2(int kc, int g) {
    XkbKeyTypePtr type = XkbKeyKeyType(xkb_, kc, g);
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& e = type->map[i];
      if (e.active && e.mods.mask == ShiftMask && e.level == 1) return true;
    }
    return false;
  }

  Display* dpy_;
  XkbDescPtr xkb_ = nullptr;
};

// The X keyboard with the typing plan over it.
class SystemKeys : public KeyInput {
 public:
  explicit SystemKeys(Display* dpy) : kb_(dpy), in_(NewXKeyInput(kb_)) {}

  bool Held(uint32_t also) override { return in_->Held(also); }
  std::vector<KeyBatch> Plan(std::u32string_view keys, std::chrono::milliseconds pause) override {
    return in_->Plan(keys, pause);
  }
  base::Error Prepare(size_t i) override { return in_->Prepare(i); }
  base::Error Send(size_t i) override { return in_->Send(i); }
  void Restore() override { in_->Restore(); }
  base::Error Chord(uint32_t vk) override { return in_->Chord(vk); }

 private:
  XlibKeyboard kb_;
  std::unique_ptr<KeyInput> in_;  // ends before kb_: it gives the spare keys back
};

}  // namespace

std::unique_ptr<KeyInput> NewSystemKeyInput(base::Error* err) {
  Display* dpy = x11::Open();
  int event = 0, error = 0, major = 0, minor = 0;
  if (dpy == nullptr || !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    x11::Close(dpy);
    *err = kErrNoKeyboard;
    return nullptr;
  }
  return std::make_unique<SystemKeys>(dpy);
}

}  // namespace win
