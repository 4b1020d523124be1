// The decision process: the chosen route for each node and area row.
#pragma once
#include <cstdint>

#include "routing/routing_database.h"

namespace norvane {

// Lowest cost over the 50 columns of one row, leaving out those of router
// adjacencies that are not up; ties go to the higher adjacency address.
int32_t SelectMinimum(Router& r, int row, int32_t (*costTable)[kColumns], int32_t* outputTable);
void DecideLevel1(Router& r, int first, int last);
void DecideLevel2(Router& r, int first, int last);

// What the decision reads of the adjacency table, taken once for many rows
// decided one after another (the entries of a routing message): each column's
// tie-break address, poisoned circuit and whether it may be chosen and, from
// the first row that needs it on, the end-node adjacency naming each node.
// Valid only while the adjacency table is unchanged.
struct AdjacencyView {
    uint16_t columnAddress[kColumns];
    int32_t columnCircuit[kColumns];  // PoisonedCircuit of the column
    int32_t columnBar[kColumns];      // nonzero for the column of a router adjacency that is not up
    bool anyBarred = false;
    int32_t endnodeSlot[kNodeRows];
    bool haveEndnodeSlots = false;
};
void TakeAdjacencyView(Router& r, AdjacencyView& view);
void DecideLevel1(Router& r, int first, int last, AdjacencyView& view);
void DecideLevel2(Router& r, int first, int last, AdjacencyView& view);

}  // namespace norvane
