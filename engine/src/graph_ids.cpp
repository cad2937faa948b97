// Object IDs in creation order, per root graph; names interned in the
// graph's string dictionary as Graphviz's own discipline does.
#include "graph_ids.h"

#include <unordered_map>

namespace Dendrix
{

namespace
{

// Named objects get even IDs from here on, anonymous ones odd IDs from 1:
// Graphviz tells the two apart by that parity.
constexpr IDTYPE kFirstNamed = IDTYPE{1} << 40;

struct IdState
{
    Agraph_t* graph = nullptr;
    IDTYPE nextAnonymous = 1;
    IDTYPE nextNamed = kFirstNamed;
    std::unordered_map<const char*, IDTYPE> byName; // interned name -> ID
    std::unordered_map<IDTYPE, char*> names;        // ID -> interned name
};

void* IdOpen(Agraph_t* graph, Agdisc_t*)
{
    auto* state = new IdState;
    state->graph = graph;
    return state;
}

long IdMap(void* opaque, int, char* name, IDTYPE* id, int create)
{
    auto* state = static_cast<IdState*>(opaque);
    if (name == nullptr) {
        *id = state->nextAnonymous;
        state->nextAnonymous += 2;
        return 1;
    }
    // Every mapping that creates takes a reference on the name, which the
    // object's IdFree gives back.
    char* interned = create ? agstrdup(state->graph, name) : agstrbind(state->graph, name);
    if (interned == nullptr)
        return 0;
    const auto known = state->byName.find(interned);
    if (known != state->byName.end()) {
        *id = known->second;
        return 1;
    }
    if (!create) {
        return 0;
    }
    *id = state->nextNamed;
    state->nextNamed += 2;
    state->byName.emplace(interned, *id);
    state->names.emplace(*id, interned);
    return 1;
}

long IdAlloc(void*, int, IDTYPE)
{
    return 0; // no caller-chosen IDs, as with Graphviz's own discipline
}

void IdFree(void* opaque, int, IDTYPE id)
{
    auto* state = static_cast<IdState*>(opaque);
    if (id % 2 != 0)
        return;
    const auto found = state->names.find(id);
    if (found != state->names.end())
        agstrfree(state->graph, found->second);
}

char* IdPrint(void* opaque, int, IDTYPE id)
{
    auto* state = static_cast<IdState*>(opaque);
    if (id % 2 != 0)
        return nullptr;
    const auto found = state->names.find(id);
    return found == state->names.end() ? nullptr : found->second;
}

void IdClose(void* opaque)
{
    delete static_cast<IdState*>(opaque);
}

void IdRegister(void*, int, void*) {}

Agiddisc_t OrderedIds = {
    .open = IdOpen,
    .map = IdMap,
    .alloc = IdAlloc,
    .free = IdFree,
    .print = IdPrint,
    .close = IdClose,
    .idregister = IdRegister,
};

} // namespace

Agdisc_t OrderedGraphDiscipline = {&AgMemDisc, &OrderedIds, &AgIoDisc};

} // namespace Dendrix
