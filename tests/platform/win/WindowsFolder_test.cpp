/*
 * Takes the sources away one by one: WINDIR, then XDG_CONFIG_HOME, where empty counts as unset,
 * then .config below HOME. Each step builds on the settings before it, so their order matters.
 */
#include "platform/win/WindowsFolder.h"

#include <gtest/gtest.h>

#include "tests/support/EnvironmentScope.h"

using namespace platform::win;

TEST(WindowsFolder, WindirThenConfigHomeThenHomeConfig)
{
    testsupport::EnvironmentScope env;
    env.Set("WINDIR", "/srv/win/");
    env.Set("XDG_CONFIG_HOME", "/srv/config");
    env.Set("HOME", "/home/someone");
    EXPECT_EQ(GetWindowsDirectory(), "/srv/win");
    env.Unset("WINDIR");
    EXPECT_EQ(GetWindowsDirectory(), "/srv/config");
    env.Set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(GetWindowsDirectory(), "/home/someone/.config");
    env.Set("HOME", "/home/caf\xC3\xA9/");
    EXPECT_EQ(GetWindowsDirectory(), "/home/caf\xE9/.config");  // as an engine path
}
