#pragma once
#include "vantrel/graph/element.hpp"
