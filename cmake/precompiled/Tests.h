// The test programs' shared precompiled header: the common one and
// GoogleTest.
#pragma once

#include "Common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
