#pragma once

#include "cloud/Transfer.h"
