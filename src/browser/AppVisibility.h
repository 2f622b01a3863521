#pragma once

#include "elements/AppVisibility.h"
