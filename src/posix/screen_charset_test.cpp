// Which locale names the screen is taken to show UTF-8 for.
#include "posix/screen_charset.h"

#include <gtest/gtest.h>

namespace tuflash {
namespace {

TEST(ScreenCharset, TheCodesetOfTheLocaleNameDecides) {
  const struct {
    const char* name;
    bool utf8;
  } cases[] = {{"C.UTF-8", true},          {"en_US.utf8", true},   {"de_DE.UTF-8@euro", true},
               {"ja_JP.Utf-8", true},      {"C", false},           {"POSIX", false},
               {"en_US", false},           {"ja_JP.eucJP", false}, {"en_US.ISO-8859-1", false},
               {"en_US.UTF-16", false},    {"", false},            {"de_DE@euro.UTF-8", false}};
  for (const auto& c : cases) EXPECT_EQ(locale_names_utf8(c.name), c.utf8) << c.name;
}

}  // namespace
}  // namespace tuflash
