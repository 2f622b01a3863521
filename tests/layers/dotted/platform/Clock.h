#pragma once

#include "./Scheduler.h"
#include "../browser/View.h"
