// A small local server for the activation tests: echoes, adds, reports its
// process id, hangs or dies on request.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ComLocalServer.h"
#include "DispatchObject.h"
#include "TestLocalServer.h"

namespace {

class TEchoObject : public TDispatchObject<> {
 public:
  HRESULT Invoke(DISPID id, TInvokeKind, std::vector<TVariant>& args, TVariant* result) override {
    switch (id) {
      case 1: {  // Echo(text in, text out)
        std::string text;
        if (!ArgText(args, 0, text)) return DISP_E_TYPEMISMATCH;
        args.resize(1);
        args.push_back(TVariant::FromText(text));
        return S_OK;
      }
      case 2: {  // Add(a in, b in, sum out); S_FALSE when the sum is negative
        int32_t a = 0, b = 0;
        if (!ArgInt(args, 0, a) || !ArgInt(args, 1, b)) return DISP_E_TYPEMISMATCH;
        args.resize(2);
        args.push_back(TVariant::FromInt(a + b));
        if (result) *result = TVariant::FromInt(a + b);
        return a + b < 0 ? S_FALSE : S_OK;
      }
      case 3:  // ProcessId(pid out)
        args.clear();
        args.push_back(TVariant::FromInt(static_cast<int32_t>(::getpid())));
        return S_OK;
      case 4:  // Hang()
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      case 5:  // Crash()
        std::abort();
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  const TDispatchMember* Members(size_t& count) const override {
    static const TDispatchMember members[] = {{"Echo", 1}, {"Add", 2}, {"ProcessId", 3}, {"Hang", 4}, {"Crash", 5}};
    count = sizeof members / sizeof members[0];
    return members;
  }
};

TRefPtr<IDispatch> CreateEcho() { return TRefPtr<IDispatch>(new TEchoObject()); }

}  // namespace

int main(int argc, char** argv) {
  static const TLocalServerClass cls{CLSID_TestEcho,  kTestEchoProgId, kTestEchoVersionedProgId, "TestEcho Class",
                                     LIBID_TestEcho, "TestEchoLib",   "1.0",                    CreateEcho};
  return LocalServerMain(cls, argc, argv);
}
