"""Type-theoretical graph modelling: simple types, typed terms, schemas, and graphs that propagate terms."""

from vantrel._vantrel import (
    Variable,
    Arrow,
    BasicTerm,
    Application,
    Constant,
    Node,
    Edge,
    Graph,
    TypeSchema,
    TermSchema,
    NodePattern,
    EdgePattern,
    PathPattern,
    Query,
)

# The extension's registration order.
__all__ = [
    "Variable",
    "Arrow",
    "BasicTerm",
    "Application",
    "Constant",
    "Node",
    "Edge",
    "Graph",
    "TypeSchema",
    "TermSchema",
    "NodePattern",
    "EdgePattern",
    "PathPattern",
    "Query",
]



def __getattr__(name: str) -> str:
    # The version is read from the package metadata when first asked for:
    # importing importlib.metadata takes longer than the rest of the import.
    if name == "__version__":
        from importlib.metadata import version

        value = version("vantrel")
        globals()["__version__"] = value
        return value
    raise AttributeError(f"module 'vantrel' has no attribute {name!r}")
