"""Type-theoretical graph modelling: simple types, typed terms, schemas, and graphs that propagate terms."""

from importlib.metadata import version as _version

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

__version__ = _version("vantrel")
