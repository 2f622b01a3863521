#pragma once

#include "cloud/Transfer.h"
#include "platform/Clock.h"
