#include "toolkit/provider_container.h"
