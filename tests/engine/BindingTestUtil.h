// Small helpers for the engine binding's tests.
#ifndef KIVORQUARN_TESTS_ENGINE_BINDINGTESTUTIL_H_
#define KIVORQUARN_TESTS_ENGINE_BINDINGTESTUTIL_H_

#include <string>

#include "kivorQuarn/QuarnApiWrapper.h"
#include "tests/support/TestSupport.h"

namespace kqtest {

// Where the binding looks for the engine library of this executable.
inline std::string EngineLibraryPath() {
  return AppDir() + "/quarn/quarn-user.dll";
}

// A fresh binding for each test; removed again afterwards.
class BindingFixtureBase {
 protected:
  BindingFixtureBase() { CSingleton<CQuarnApiWrapper>::RemoveInstance(); }
  ~BindingFixtureBase() { CSingleton<CQuarnApiWrapper>::RemoveInstance(); }
  CQuarnApiWrapper* Binding() {
    return CSingleton<CQuarnApiWrapper>::NewInstance();
  }
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_ENGINE_BINDINGTESTUTIL_H_
