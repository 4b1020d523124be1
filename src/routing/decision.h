// The decision process: the chosen route for each node and area row.
#pragma once
#include <cstdint>

#include "routing/routing_database.h"

namespace norvane {

// Lowest cost over the 50 columns of one row; ties go to the higher adjacency address.
int32_t SelectMinimum(Router& r, int row, int32_t (*costTable)[kColumns], int32_t* outputTable);
void DecideLevel1(Router& r, int first, int last);
void DecideLevel2(Router& r, int first, int last);

}  // namespace norvane
