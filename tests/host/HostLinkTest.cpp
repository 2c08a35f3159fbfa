// A host's view of the module: this executable links only the shared library
// and includes only its public headers.
#include <gtest/gtest.h>

#include "kivorQuarn/QuarnApiWrapper.h"

namespace {

TEST(HostLinkTest, HostDrivesTheExportedBinding) {
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);
  CQuarnApiWrapper* binding = CSingleton<CQuarnApiWrapper>::NewInstance();
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), binding);

  ASSERT_TRUE(binding->LoadQuarn());
  EXPECT_TRUE(binding->IsLoaded());
  EXPECT_NE(binding->is_engine_dead(), 0) << "the engine is not started";
  EXPECT_EQ(binding->set_quarn_timeout(12), 0);
  EXPECT_EQ(binding->get_quarn_timeout(), 12);

  CSingleton<CQuarnApiWrapper>::RemoveInstance();
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);
}

}  // namespace
