/*
 * Tests how known_folders derives the profile, roaming and local app-data folders on Linux from
 * HOME, XDG_CONFIG_HOME and XDG_STATE_HOME. ScopedEnv sets each variable for one case and restores
 * it afterwards, so no case changes the next one or later tests.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "known_folders.h"

namespace {

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied before setenv, because the pointer getenv returns may not stay
        // valid after the environment changes.
        if (const char* old = std::getenv(name)) old_ = old;
        // nullopt unsets the variable rather than setting it empty, so the cases can test unset
        // and empty apart.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // The name is held as a pointer, so the string passed in must outlive the object, as literals
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

struct Case {
    std::optional<std::string> home, config, state;
    std::string profile, roaming, local; // empty profile: an error is expected
};

TEST(KnownFoldersLinux, ResolvesFromTheEnvironment) {
    const Case cases[] = {
        {"/home/ann", std::nullopt, std::nullopt, "/home/ann", "/home/ann/.config",
         "/home/ann/.local/state"},
        {"/home/ann", "/cfg", "/st", "/home/ann", "/cfg", "/st"},
        // Empty and relative XDG values are invalid and ignored.
        {"/home/ann", "", "rel/state", "/home/ann", "/home/ann/.config", "/home/ann/.local/state"},
        {std::nullopt, "/cfg", "/st", "", "", ""},
        {"", "/cfg", "/st", "", "", ""},
        {"relative/home", "/cfg", "/st", "", "", ""},
    };
    for (const Case& c : cases) {
        // Destroyed in reverse order at the end of each iteration, which restores all three
        // variables before the next case.
        ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.config),
            state("XDG_STATE_HOME", c.state);
        auto folders = tessaloop::known_folders();
        SCOPED_TRACE(c.home.value_or("<unset>"));
        if (c.profile.empty()) {
            ASSERT_FALSE(folders.has_value());
            // The error text must name HOME.
            EXPECT_NE(folders.error().find("HOME"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(folders.has_value()) << folders.error();
        EXPECT_EQ(folders->profile, c.profile);
        EXPECT_EQ(folders->roaming_app_data, c.roaming);
        EXPECT_EQ(folders->local_app_data, c.local);
    }
}

} // namespace
