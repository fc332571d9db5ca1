/*
 * Gives the tests the fixture folder from the environment, failing the test when it is unset.
 */
#include "wine_fixture.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace wine_fixture {

std::filesystem::path folder() {
    const wchar_t* value = _wgetenv(L"TESSALOOP_WINE_FIXTURE");
    // An empty value counts as unset.
    if (value == nullptr || *value == L'\0') {
        ADD_FAILURE() << "TESSALOOP_WINE_FIXTURE is not set: run scripts/test.d/windows.sh";
        return {};
    }
    return value;
}

} // namespace wine_fixture
