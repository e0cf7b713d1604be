/*
 * Frees a chain of tables linked through gc.next, first taking back from blockCount one unit plus
 * one per 16 slots of each table.
 */
#include "core/object/table.h"

#include "core/object/memory.h"
#include "core/runtime/state.h"

void freeTableList(Table* list) {
  while (list != nullptr) {
    auto* next = reinterpret_cast<Table*>(list->gc.next);
    currentState->blockCount -= list->size / 16 + 1;
    reallocBlock(list->nodes, 0);
    reallocBlock(list, 0);
    list = next;
  }
}
