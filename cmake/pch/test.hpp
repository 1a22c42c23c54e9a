// The library set plus GoogleTest, for every test unit.
#pragma once

#include "library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
