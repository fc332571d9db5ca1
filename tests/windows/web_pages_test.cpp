// The web page opener on Windows.
#include <gtest/gtest.h>

#include "web_pages.h"

namespace {

// An address that no handler takes is refused as a value, without waiting or asking anyone.
TEST(WindowsWebPages, AnAddressWithoutAHandlerIsRefused) {
    EXPECT_FALSE(tessaloop::open_web_page("tessaloop-no-such-scheme:page"));
}

} // namespace
