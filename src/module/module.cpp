// The module's exported entry points live here as they arrive; until then the
// library only carries the runtime.
