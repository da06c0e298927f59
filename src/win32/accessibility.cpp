/*
 * Puts the window's own names and descriptions in front of the system's accessible object for a
 * control, and passes the other questions on to that object. A WM_GETOBJECT for the client area
 * reaches AnswerAccessibleObject, which wraps a fresh system object in an AccessibleControl and
 * turns it into the message's result. When a client later asks for a name or description, the
 * wrapper sends kAccessibleTextMessage to the control and falls back on the system's object if no
 * text comes back. The reference count alone decides how long the wrapper and the system's object
 * it holds live.
 */
#include "accessibility.h"

#include <oleacc.h>

#include <atomic>

namespace vorbel {

namespace {

// The system's object for a control, but for the names and descriptions
// that the control gives. It lives as long as its users hold it, also
// after the control is gone: it reaches the control only by messages.
class AccessibleControl final : public IAccessible {
 public:
  // Takes over the caller's reference to standard without adding one; the destructor gives it
  // back.
  AccessibleControl(HWND control, IAccessible* standard) : control_(control), standard_(standard) {}
  ~AccessibleControl() { standard_->Release(); }
  // A copy would release the same system object a second time.
  AccessibleControl(const AccessibleControl&) = delete;
  AccessibleControl& operator=(const AccessibleControl&) = delete;

  // IUnknown. What the system's object offers besides (its children one
  // by one, its window) comes from it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == IID_IUnknown || id == IID_IDispatch || id == IID_IAccessible) {
      *out = static_cast<IAccessible*>(this);
      // The pointer handed out carries its own reference, which the asker must release.
      AddRef();
      return S_OK;
    }
    if (id == IID_IEnumVARIANT || id == IID_IOleWindow) return standard_->QueryInterface(id, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local: once it is lowered, another thread's Release may delete
    // the object, so no member may be read afterwards.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_->GetIDsOfNames(id, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* wrong) override {
    return standard_->Invoke(member, id, locale, flags, parameters, result, exception, wrong);
  }

  // IAccessible: the names and descriptions are the control's.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // A line of the filter or drive box ends up at the system's object, as the window answers an
    // empty text for it.
    if (Ask(child, false, name)) return S_OK;
    return standard_->get_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    if (Ask(child, true, description)) return S_OK;
    return standard_->get_accDescription(child, description);
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return standard_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return standard_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return standard_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return standard_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return standard_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return standard_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return standard_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  // Line numbers are the system's throughout, so a child number returned here can go straight into
  // get_accName, where Ask sends it to the control unchanged.
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return standard_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return standard_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_->put_accValue(child, value);
  }

 private:
  // Asks the control for a text of child; returns true with *out set when
  // it gives one.
  bool Ask(VARIANT child, bool description, BSTR* out) {
    // The window check matters because a client may still hold this object after the control is
    // destroyed. Children not given as a plain number go to the system's object.
    if (out == nullptr || child.vt != VT_I4 || !::IsWindow(control_)) return false;
    AccessibleTextQuery query;
    query.description = description;
    // SendMessageW returns only after the control has answered, so the query can live on this
    // stack. Child 3 travels as WPARAM 3, which the window reads as row 2; child 0 is the control
    // itself. A control that does not know the message returns 0, which counts as no answer.
    if (!::SendMessageW(control_, kAccessibleTextMessage, static_cast<WPARAM>(child.lVal),
                        reinterpret_cast<LPARAM>(&query)) ||
        query.text.empty()) {
      return false;
    }
    *out = ::SysAllocStringLen(query.text.data(), static_cast<UINT>(query.text.size()));
    // The caller owns the new string and frees it. If the allocation failed, the system's object
    // is asked instead and sets the result.
    return *out != nullptr;
  }

  // Only a handle: this object neither owns the control nor keeps it alive.
  const HWND control_;
  IAccessible* const standard_;
  // Starts at 1 for the creator, which AnswerAccessibleObject drops at its end.
  std::atomic<ULONG> references_{1};
};

}  // namespace

LRESULT AnswerAccessibleObject(HWND control, WPARAM w, LPARAM l) {
  // Object ids are 32-bit and negative (OBJID_CLIENT is -4), so l is cut to a LONG first; the
  // comparison then holds whether or not the upper half of a 64-bit l carries the sign.
  if (static_cast<LONG>(l) != OBJID_CLIENT) return 0;
  IAccessible* standard = nullptr;
  if (FAILED(::CreateStdAccessibleObject(control, OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&standard))) ||
      standard == nullptr) {
    return 0;
  }
  auto* object = new AccessibleControl(control, standard);
  // The result holds a reference of its own for the asker.
  const LRESULT result = ::LresultFromObject(IID_IAccessible, w, static_cast<IAccessible*>(object));
  // Drops the creator's reference. If LresultFromObject failed and took none, the count goes from
  // 1 to 0 here, which frees the wrapper and the system's object with it.
  object->Release();
  // A failure comes back as a negative code. As 0 it makes HandleControl hand the message to the
  // control's default handling.
  return result > 0 ? result : 0;
}

}  // namespace vorbel
