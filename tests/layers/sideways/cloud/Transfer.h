#pragma once

#include "Folder.h"
#include "local/Folder.h"
