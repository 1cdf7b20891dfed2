// COM helpers of the Windows backends: an owning interface pointer and the
// thread's COM apartment.
#ifndef SLOGAR_WIN_COM_WINDOWS_H_
#define SLOGAR_WIN_COM_WINDOWS_H_

#include <windows.h>
#include <objbase.h>

namespace win {

// Holds one reference to a COM object and releases it on destruction.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }

  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the out-parameter of a call that hands over a reference.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// COM on this thread for the object's life. A thread already in another
// apartment model (RPC_E_CHANGED_MODE) is used as it is and left so.
class ComApartment {
 public:
  explicit ComApartment(DWORD model) : hr_(::CoInitializeEx(nullptr, model)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // The failure of CoInitializeEx; S_OK when COM can be used.
  HRESULT Failure() const { return hr_ == RPC_E_CHANGED_MODE || SUCCEEDED(hr_) ? S_OK : hr_; }

 private:
  HRESULT hr_;
};

}  // namespace win

#endif  // SLOGAR_WIN_COM_WINDOWS_H_
