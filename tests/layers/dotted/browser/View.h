#pragma once

#include "../platform/Clock.h"
#include "platform/../platform/Scheduler.h"
