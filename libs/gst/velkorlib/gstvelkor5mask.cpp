#include "gstvelkor5mask.h"
