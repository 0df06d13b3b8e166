// libpq loaded by name when a server is first opened: found whole, or refused with the
// loader's reason when the file is missing or is not libpq.
#include <gtest/gtest.h>

#include <string>

#include "store/sql_connection.h"

namespace tuflash::store {
namespace {

TEST(PostgresClient, LoadsLibpqWithEveryFunctionTheStoreCalls) {
  std::string why;
  EXPECT_TRUE(postgres_client_loaded(&why)) << why;
  EXPECT_TRUE(postgres_client_loads(kLibpqFile, &why)) << why;
}

TEST(PostgresClient, AMissingOrForeignLibraryIsRefusedWithTheReason) {
  struct Case {
    const char* file;
    const char* reason;  // what the reason names
  };
  const Case cases[] = {
      {"libpq-of-nowhere.so.5", "libpq-of-nowhere.so.5"},
      {"libm.so.6", "PQconnectdbParams"},  // loads, but holds none of libpq's functions
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(postgres_client_loads(c.file, &why)) << c.file;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
  }
}

}  // namespace
}  // namespace tuflash::store
