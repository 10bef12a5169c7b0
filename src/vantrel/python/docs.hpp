/*
 * Holds every docstring as a constexpr char array, written as R"doc(...)doc" raw strings so quotes
 * and backslashes read in help() as they appear here. Callables begin with a text-signature
 * header, where "$self" marks the bound instance and "/" marks the parameters before it as
 * positional-only; property texts are plain lines without a header. Two macros assemble shared
 * pieces by adjacent string-literal concatenation: one builds the common header of match, create
 * and merge, and the other appends the errors a run can raise. Each macro is undefined after its
 * last use.
 */
#pragma once
// The docstrings of every class, method and property, in one place: the
// method tables and slots only point here. A docstring starts with the text
// signature the interpreter reads ("name(params)\n--\n\n"); help() shows the
// rest. Sections are "Args:", "Returns:" and "Raises:", one entry a line
// ("    name: ..." or "    SomeError: cause"), as tests/test_docs.py reads them.

namespace vantrel::py::docs {

// ---- shared by several classes ----------------------------------------------------

inline constexpr char copy_immutable[] = R"doc(__copy__($self, /)
--

Return the object itself: it never changes, so it is its own copy.)doc";

// The memo appears in the header because __deepcopy__ is registered as METH_O in deepcopy_method.
// deepcopy_itself ignores the memo and returns a new reference to self.
inline constexpr char deepcopy_immutable[] = R"doc(__deepcopy__($self, memo, /)
--

Return the object itself: it never changes, so it is its own deep copy.)doc";

// The Arrow recipe feeds in the sub-uids, not str(), so Arrow(A, B) and Arrow(A, C) differ exactly
// where uid(B) and uid(C) do. The "app:" prefix named here is also the one term_uid gives an
// Application.
inline constexpr char type_uid[] = R"doc(uid($self)
--

Return the type's identifier: 64 lowercase hexadecimal digits, the SHA-256
of "var:" and the name for a Variable, of "app:", the uid of left, ":" and
the uid of right for an Arrow. Equal types have equal uids.)doc";

// The type's text enters a BasicTerm's recipe, so two terms named f with types A and B get
// different uids and compare unequal. An Application's recipe adds its own type's uid to those of
// its two parts.
inline constexpr char term_uid[] = R"doc(uid($self)
--

Return the term's identifier: 64 lowercase hexadecimal digits, the SHA-256
of "var:", the name, ":" and the type's text for a BasicTerm, of "app:" and
the uids of function, argument and type joined by ":" for an Application.
Equal terms have equal uids.)doc";

// A method, so term.type is a bound method and term.type() is the type. Each call returns a fresh
// object, so two calls compare equal by uid but are not the same object.
inline constexpr char term_type[] = R"doc(type($self)
--

Return the term's type, a new Variable or Arrow (a method, not a property).)doc";

// ---- Variable ------------------------------------------------------------------------

inline constexpr char variable[] = R"doc(Variable(name)
--

A type variable: the simple type called name.

str() is the name. Types compare and hash by uid(); ordering raises
TypeError. Types never change: copy.copy and copy.deepcopy return the
object itself.

Args:
    name: 1 to 255 UTF-8 bytes of letters, digits and underscores,
        starting with a letter or underscore, and not None, True or False.

Raises:
    TypeError: name is not a str.
    ValueError: name breaks that rule.)doc";

// Property texts carry no signature header; they stay one line so help() shows them whole.
inline constexpr char variable_name[] = "The variable's name (str).";

// The base case of the listing that arrow_get_type_vars describes: a Variable yields itself, once,
// as a new object.
inline constexpr char variable_get_type_vars[] = R"doc(get_type_vars($self)
--

Return a list holding one new Variable equal to this one.)doc";

// ---- Arrow ---------------------------------------------------------------------------

inline constexpr char arrow[] = R"doc(Arrow(left, right)
--

A function type, from the type left to the type right.

str() is "(left -> right)". Types compare by uid() and are hashable;
ordering raises TypeError. copy.copy and copy.deepcopy return the
object itself.

Args:
    left: the argument type, a Variable or Arrow.
    right: the result type, a Variable or Arrow.

Raises:
    RuntimeError: left or right is not a Variable or Arrow (left is
        looked at first).)doc";

inline constexpr char arrow_left[] = "The argument type: a new Variable or Arrow on every access.";
// Worded in parallel with arrow_left; edit the two together so help() reads alike for both sides.
inline constexpr char arrow_right[] = "The result type: a new Variable or Arrow on every access.";

// Worked through for A -> (B -> A): the right side B -> A lists its right A, then its left B,
// giving [A, B]; the outer left A follows, giving [A, B, A]. No neighbours are equal, so nothing
// drops. For A -> A the list [A, A] loses its second A, leaving [A].
inline constexpr char arrow_get_type_vars[] = R"doc(get_type_vars($self)
--

Return the type variables of this type as new Variable objects: those of
right, then those of left, dropping a variable equal to the one just before
it. A -> A gives [A]; A -> (B -> A) gives [A, B, A].)doc";

// ---- BasicTerm -----------------------------------------------------------------------

inline constexpr char basic_term[] = R"doc(BasicTerm(name, type)
--

A term called name, of the given type.

Calling a term applies it: f(x) is Application(f, x), and raises
TypeError when the types do not fit or RuntimeError when x is not a term.
str() is the name. Terms compare and hash by uid(); ordering raises
TypeError. copy.copy and copy.deepcopy return the object itself.

Args:
    name: a name under the rule of Variable.
    type: the term's type, a Variable or Arrow.

Raises:
    TypeError: name is not a str.
    ValueError: name breaks the naming rule.
    RuntimeError: type is not a Variable or Arrow.)doc";

// The naming rule it follows is spelled out once, in the variable docstring, and basic_term refers
// to it.
inline constexpr char basic_term_name[] = "The term's name (str).";

// ---- Application ---------------------------------------------------------------------

inline constexpr char application[] = R"doc(Application(function, argument)
--

The term function applied to argument, of the result type of function.

Calling it applies it further. str() is "(function argument)". Terms
compare and hash by uid(); copy.copy and copy.deepcopy return the object
itself.

Args:
    function: a BasicTerm or Application whose type is an Arrow.
    argument: a BasicTerm or Application of that arrow's left type.

Raises:
    RuntimeError: function or argument is not a term.
    TypeError: function's type is not an Arrow, or argument's type is not
        its left side.)doc";

// Rebuilt on each access, so walking down a chain of applications makes one new wrapper per step.
inline constexpr char application_function[] = "The applied term: a new BasicTerm or Application on every access.";
// The argument is a term, never a type; its type must equal the left side of the function's arrow.
inline constexpr char application_argument[] = "The argument: a new BasicTerm or Application on every access.";

// ---- Constant ------------------------------------------------------------------------

inline constexpr char constant[] = R"doc(Constant(name, type_schema, func)
--

A named maker of terms: func builds a term from the types that
type_schema captures.

A Graph asks each of its constants for a term for every new node without
one; the last answer is stored, and it must be a term of the node's type
(or the insert raises TypeError and stores nothing). Term schemas call a
constant by name with @name(Types). Calling the constant calls func with
the same positional arguments (keyword arguments raise TypeError). A constant equals only itself; copy.copy and
copy.deepcopy return the object itself, holding the same func.

func runs inside the operation that calls it and may use the graph as far
as that operation allows. Asked for a new node's term (create, merge, path
creation, propagation), it may neither read nor change the graph: a query
on it raises RuntimeError "Failed to acquire ... lock: 'lock already held
by an operation in progress' (...)" and changes nothing. Called by
@name(...) in the term schema of a create, merge, put or path creation, it
may read and change the graph. Called by a match's term schema, it may
read the graph and, in a node match or the first node of a path match,
change its edges, but never its nodes. The README's "Threads, Ctrl-C and
code called back" gives the rule for every site.

Args:
    name: any str.
    type_schema: a TypeSchema of the types the constant accepts; its
        captures, in the order they are written, are func's arguments.
    func: a callable taking one type per capture and returning a
        BasicTerm or Application.

Raises:
    TypeError: name is not a str, or type_schema is not a TypeSchema. The
        query that inserts a node raises TypeError "Type mismatch: expected
        <type>, got <type> (in new node)" when the answer to be stored is
        not of the node's type.
    RuntimeError: func is not callable.)doc";

// Any str is accepted here, unlike the naming rule of Variable and BasicTerm that the other name
// properties follow.
inline constexpr char constant_name[] = "The constant's name (str).";
// TypeSchema copies share the parsed pattern through compiled_, a shared_ptr to const, so only the
// text is duplicated. func receives one type per capture in ordered_capture_keys order: "(f: (a:
// *) -> (b: *))" gives f, a, b, which is also their written order.
inline constexpr char constant_type_schema[] = "A copy of the constant's TypeSchema.";

// ---- Node ----------------------------------------------------------------------------

inline constexpr char node[] = R"doc(Node(type, term=None, properties=None)
--

A graph node: a type, maybe a term of that type, and properties.

A graph holds one node per type: nodes compare and hash by uid(), which
depends on the type alone. A node has no setters: copy.copy and
copy.deepcopy return the object itself. An exception raised by
copy.deepcopy of a property value passes through unchanged.

Args:
    type: the node's type, a Variable or Arrow.
    term: a BasicTerm or Application of that type; None means no term.
    properties: a dict with str keys, each value deep-copied
        (copy.deepcopy); None means no properties.

Raises:
    RuntimeError: type is not a Variable or Arrow, or term is not a term.
    TypeError: term is not of type; properties is not a dict, or has a
        key that is not a str.
    ValueError: a property value contains itself.)doc";

// Only the type enters the recipe, so two Nodes of one type but with different terms or properties
// compare and hash equal. This is what lets a graph hold one node per type.
inline constexpr char node_uid[] = R"doc(uid($self)
--

Return the node's identifier: 64 lowercase hexadecimal digits, the SHA-256
of "node:" and the uid of its type.)doc";

// Fresh on each access, like arrow_left: node.type is node.type is False, while == by uid holds.
inline constexpr char node_type[] = "The node's type: a new Variable or Arrow on every access.";
// None is the no-term case that node_pattern_matches counts as failing any term or term_schema.
inline constexpr char node_term[] = "The node's term (a new BasicTerm or Application), or None.";
// With this conversion, a stored list [1, 2] reads back as (1, 2) and a nested dict as a read-only
// mapping, so no caller can change stored values through what it is handed.
inline constexpr char element_properties[] =
    "The properties: a read-only mapping (types.MappingProxyType) of fresh deep copies,\n"
    "in which lists become tuples and dicts read-only mappings.";

// Differs from copy_immutable only in its reason: the object has no setters, rather than a value
// that never changes.
inline constexpr char copy_element[] = R"doc(__copy__($self, /)
--

Return the object itself: it has no setters, so it is its own copy.)doc";

// Returning self still satisfies deepcopy because properties go out only as fresh deep copies, so
// no caller ever holds a reference into the stored values.
inline constexpr char deepcopy_element[] = R"doc(__deepcopy__($self, memo, /)
--

Return the object itself: it has no setters and hands out only copies of
its properties, so it is its own deep copy.)doc";

// ---- Edge ----------------------------------------------------------------------------

inline constexpr char edge[] = R"doc(Edge(term, start, end, properties=None)
--

A graph edge: a term of an arrow type, from a node of the arrow's left
type to a node of its right type.

A graph holds one edge per term: edges compare and hash by uid(), which
depends on the term alone. The edge keeps copies of start and end. An edge
has no setters: copy.copy and copy.deepcopy return the object itself.

Args:
    term: a BasicTerm or Application whose type is an Arrow.
    start: a Node of the arrow's left type.
    end: a Node of the arrow's right type.
    properties: a dict with str keys, each value deep-copied; None means
        no properties.

Raises:
    TypeError: start or end is not a Node; term's type is not an Arrow or
        does not fit the nodes' types; properties is not a dict, or has a
        key that is not a str.
    RuntimeError: term is not a term.
    ValueError: a property value contains itself.)doc";

// Like node_uid, only one part enters the recipe: the term. Two edges with one term but different
// endpoints share a uid, which is why a graph holds one edge per term.
inline constexpr char edge_uid[] = R"doc(uid($self)
--

Return the edge's identifier: 64 lowercase hexadecimal digits, the SHA-256
of "edge:" and the uid of its term.)doc";

// Fresh on each access; compare edges and terms by == (uid), not by identity.
inline constexpr char edge_term[] = "The edge's term: a new BasicTerm or Application on every access.";
// Each access copies the stored start node anew. The copy equals the graph's node because nodes
// compare by type alone.
inline constexpr char edge_start[] = "A new Node copied from the edge's start node.";
// Mirror of edge_start for the right-hand node of the arrow.
inline constexpr char edge_end[] = "A new Node copied from the edge's end node.";

// ---- Graph ---------------------------------------------------------------------------

inline constexpr char graph[] = R"doc(Graph(constants=None)
--

A graph of typed nodes and edges, whose terms propagate along the edges.

Queries add, change and remove its nodes and edges: see query(). A new node
without a term gets one from the constants, and that term, like one given
by put(), must be of the node's type. A node's term flows forward along the
edges that start at it, and an application's argument back along the edge
of its function (the README's "Term propagation"). str() is "Graph(N
nodes, M edges)". A graph owns its store: copy.copy and copy.deepcopy
raise TypeError.

Each change to the store (a node or an edge inserted or removed, a node
given a term, an element's properties set) completes or changes nothing; a
query's run stops at its first error and keeps what ran before it, so that
a load that may run again is written with merge. Another thread waits for
an operation on the graph to end. Python code that an operation calls back
(a constant, a property value's ==, str() or finalizer) may read and change
the graph as far as what the operation holds at that moment allows: what
is refused raises RuntimeError "Failed to acquire ... lock: 'lock already
held by an operation in progress' (...)" and changes nothing. The README's
"Threads, Ctrl-C and code called back" gives the rule for every site.

Args:
    constants: a sequence of Constant objects that give new nodes their
        terms (of two with one name, the later one is kept); None means
        none.

Raises:
    TypeError: constants is a str, not a sequence, or holds something that
        is not a Constant. The query that inserts a node raises TypeError
        "Type mismatch: expected <type>, got <type> (in new node)" when the
        constants' answer is not of the node's type; nothing is stored.)doc";

// Equivalent to Query(graph). Starting each branch here is how the query docstring tells users to
// avoid two builders landing in one query.
inline constexpr char graph_query[] = R"doc(query($self)
--

Return a new Query on this graph, without rows or operations (the same as
Query(graph)).)doc";

// Only the case of an operation writing nodes is listed; reading nodes is refused only while nodes
// are held for writing, such as during a constant's call for a new node's term.
inline constexpr char graph_get_all_nodes[] = R"doc(_get_all_nodes($self)
--

Return a list of new Node objects copied from the stored nodes, in the
order they were inserted.

Raises:
    RuntimeError: called back from inside an operation on this graph that
        is writing its nodes (a constant asked for a new node's term).)doc";

// Mirror of graph_get_all_nodes for edges; its refusal is tied to edges being written, not nodes.
inline constexpr char graph_get_all_edges[] = R"doc(_get_all_edges($self)
--

Return a list of new Edge objects copied from the stored edges, in the
order they were inserted.

Raises:
    RuntimeError: called back from inside an operation on this graph that
        is writing its edges.)doc";

// Worked example: a graph with one node of type A and no term gives "digraph G {", one line for
// the node named by its uid, labelled A and coloured blue, then "}".
inline constexpr char graph_to_dot[] = R"doc(to_dot($self)
--

Return the graph in the DOT language: "digraph G {", one line per node
(named by its uid, labelled with its type, coloured red with a term and
blue without), one line per edge (labelled with its term), then "}".

Raises:
    RuntimeError: called back from inside an operation on this graph that
        is writing its nodes or edges.)doc";

// The member order inside each object is not promised, so callers and checks should parse the JSON
// rather than compare text. The two arrays keep one entry per node and one per link.
inline constexpr char graph_to_force_graph_json[] = R"doc(to_force_graph_json($self)
--

Return the graph as compact JSON for force-directed viewers: {"nodes":
[{"id", "label", "group"}, ...], "links": [{"source", "target", "label"},
...]}, where ids are uids, labels the texts of types and terms, and group
"term" or "no_term". The order of members within an object varies.

Raises:
    RuntimeError: called back from inside an operation on this graph that
        is writing its nodes or edges.)doc";

// Keep in step with the message of refuse_graph_copy in copying.cpp, which gives users the same
// reasoning as a TypeError.
inline constexpr char graph_copy[] = R"doc(__copy__($self, /)
--

Raise TypeError: a graph owns its store, and a copy would either share it
(no copy at all) or duplicate it. Make a new Graph instead.)doc";

// Same text as graph_copy because refuse_graph_deepcopy forwards to refuse_graph_copy; the memo of
// the METH_O header is ignored.
inline constexpr char graph_deepcopy[] = R"doc(__deepcopy__($self, memo, /)
--

Raise TypeError: a graph owns its store, and a copy would either share it
(no copy at all) or duplicate it. Make a new Graph instead.)doc";

// ---- TypeSchema ------------------------------------------------------------------------

inline constexpr char type_schema[] = R"doc(TypeSchema(pattern)
--

A pattern over types, to match types and to generate them.

The language: * is any type; a bare name is the type bound to it in the
context, or, when unbound, the type variable of that name (it never
binds); a -> b is an arrow (a -> b -> c is a -> (b -> c)); (name: p)
matches p and binds name to the matched type; parentheses group.
Schemas compare by their parsed pattern and are unhashable; copy.copy and
copy.deepcopy return the object itself.

Args:
    pattern: the schema text.

Raises:
    TypeError: pattern is not a str.
    ValueError: the text is not a schema (unbalanced parentheses, an empty
        part, an invalid name).
    RecursionError: the text nests more than 4,000 levels deep.)doc";

// "Exactly as given" holds because TypeSchema::create trims only for checking and parsing and
// keeps pattern_ untrimmed, so "  A  " reads back with its spaces.
inline constexpr char schema_pattern[] = "The schema's text, exactly as given.";

// The write-back runs through MatchContext: the dict is converted up front, the match runs on that
// copy, and complete() refills the dict only after a True or False result. Because match_pattern
// keeps bindings made before a False result, even a failed match can hand back new captures.
inline constexpr char type_schema_matches[] = R"doc(matches($self, type, context=None)
--

Return True when type matches the schema.

Args:
    type: a Variable or Arrow.
    context: a dict from names to types and terms: a name of the schema
        bound here must match its binding. After a completed match, True
        or False, the dict holds every binding, the new captures too; it
        is left as it was when the method raises. None means an empty
        context that is not handed back.

Raises:
    RuntimeError: type is not a Variable or Arrow; context is not a dict,
        has a key that is not a str or a value that is not a type or term.
    ValueError: a context key is not a valid name; a name of the schema is
        bound to a term.)doc";

// A bound name is replaced by its type: with context {"X": Arrow(A, B)}, "X -> C" gives ((A -> B)
// -> C). The context is only read, as generate_type's const Context& parameter requires.
inline constexpr char type_schema_as_type[] = R"doc(as_type($self, context=None)
--

Return the type the schema describes: a name bound in context stands for
its type, any other name for the type variable of that name.

Args:
    context: a dict from names to types and terms, only read; None means
        an empty context.

Raises:
    ValueError: the schema holds * or a capture; a name of it is bound to a
        term; a context key is not a valid name.
    RuntimeError: context is not a dict, has a key that is not a str or a
        value that is not a type or term.)doc";

// Example: with an empty context, "A -> B -> A" parses as A -> (B -> A), since the first top-level
// -> splits, and therefore lists as [A, B, A].
inline constexpr char type_schema_get_type_vars[] = R"doc(get_type_vars($self, context=None)
--

Return the type variables of as_type(context), listed as
Arrow.get_type_vars lists them.

Args:
    context: a dict from names to types and terms, only read; None means
        an empty context.

Raises:
    ValueError: the schema holds * or a capture; a name of it is bound to a
        term; a context key is not a valid name.
    RuntimeError: context is not a dict, has a key that is not a str or a
        value that is not a type or term.)doc";

// ---- TermSchema ------------------------------------------------------------------------

inline constexpr char term_schema[] = R"doc(TermSchema(pattern)
--

A pattern over terms, to match terms and to generate them.

The language: * is any term; a bare name is the term bound to it in the
context, or, when unbound, any term, which it binds; f x is an application
(f x y is (f x) y; parentheses do not group); @c(T1, T2) is the term that
the constant c builds from the types T1 and T2, type schema texts read in
the context. Schemas compare by their parsed pattern and are unhashable;
copy.copy and copy.deepcopy return the object itself.

Args:
    pattern: the schema text.

Raises:
    TypeError: pattern is not a str.
    ValueError: the text is empty, holds an invalid name or a malformed
        @c(...) part.
    RecursionError: the text nests more than 4,000 levels deep.)doc";

// Follows the same write-back rule as type_schema_matches, but here an unbound bare name binds, so
// a match can add bindings even without any capture.
inline constexpr char term_schema_matches[] = R"doc(matches($self, term, context=None, constants=None)
--

Return True when term matches the schema.

Args:
    term: a BasicTerm or Application.
    context: a dict from names to types and terms: a name of the schema
        bound here must match its binding. After a completed match, True
        or False, the dict holds every binding, the new ones too; it is
        left as it was when the method raises. None means an empty context
        that is not handed back.
    constants: a sequence of Constant objects for the @c(...) parts; None
        means none.

Raises:
    TypeError: constants is not a sequence of Constant objects.
    RuntimeError: term is not a term; context is not a dict, has a key
        that is not a str or a value that is not a type or term; a
        constant's func raised or returned no term.
    ValueError: a context key is not a valid name; a name of the schema is
        bound to a type; a @c(...) part names a constant not given or has
        a type argument that is not a schema.)doc";

// NameError appears here and not in matches: generating needs every bare name bound, while
// matching binds unbound names instead.
inline constexpr char term_schema_as_term[] = R"doc(as_term($self, context=None, constants=None)
--

Return the term the schema describes, built from the terms bound in
context and from the constants.

Args:
    context: a dict from names to types and terms, only read; None means
        an empty context.
    constants: a sequence of Constant objects for the @c(...) parts; None
        means none.

Raises:
    TypeError: constants is not a sequence of Constant objects; the two
        sides of an application do not fit.
    NameError: a name of the schema is not bound in context.
    ValueError: the schema holds *; a name of it is bound to a type; a
        context key is not a valid name; a @c(...) part names a constant
        not given.
    RuntimeError: context is not a dict, has a key that is not a str or a
        value that is not a type or term; a constant's func raised or
        returned no term.)doc";

// ---- NodePattern and EdgePattern --------------------------------------------------------

inline constexpr char node_pattern[] = R"doc(NodePattern(variable=None, type=..., type_schema=None, term=None, term_schema=None, properties=None)
--

A description of nodes: a variable name, the type (exact or by schema),
the term (exact or by schema) and the properties wanted.

Every part may be left out: omitting it and passing None are the same,
and the default type=... (help() shows Ellipsis) means no type too. A
pattern never changes: copy.copy and copy.deepcopy return the object
itself.

Args:
    variable: the name a query binds the matching node to.
    type: the exact type wanted, a Variable or Arrow.
    type_schema: a TypeSchema the node's type must match.
    term: the exact term wanted, a BasicTerm or Application.
    term_schema: a TermSchema the node's term must match.
    properties: a dict of values that the node's properties must equal
        (Python ==), each deep-copied.

Raises:
    TypeError: variable is not a str, type_schema not a TypeSchema,
        term_schema not a TermSchema; properties is not a dict, or has a
        key that is not a str.
    RuntimeError: type is not a Variable or Arrow, or term is not a term.
    ValueError: variable is not a valid name; type and type_schema, or term
        and term_schema, are both given; a property value contains itself.)doc";

// The header is too long for one source line, so the raw string opens on the next line; it still
// has to be the string's first line for the interpreter to read it.
inline constexpr char edge_pattern[] =
    R"doc(EdgePattern(variable=None, type=..., type_schema=None, term=None, term_schema=None, properties=None, direction=...)
--

A description of edges: a variable name, the type of the edge's term
(exact or by schema), the term (exact or by schema), the properties
wanted, and a direction.

Every part but direction may be left out: omitting it and passing None
are the same, and the default type=... (help() shows Ellipsis) means no
type too. A pattern never changes: copy.copy and copy.deepcopy return the
object itself.

Args:
    variable: the name a query binds the matching edge to.
    type: the exact type wanted for the edge's term (an Arrow).
    type_schema: a TypeSchema the type of the edge's term must match.
    term: the exact term wanted, a BasicTerm or Application.
    term_schema: a TermSchema the edge's term must match.
    properties: a dict of values that the edge's properties must equal
        (Python ==), each deep-copied.
    direction: "forward" (also when omitted), "backward" or "any": how a
        path relates the edge to its nodes; matches() ignores it.

Raises:
    TypeError: variable or direction is not a str, type_schema not a
        TypeSchema, term_schema not a TermSchema; properties is not a dict,
        or has a key that is not a str.
    RuntimeError: type is not a Variable or Arrow, or term is not a term.
    ValueError: variable is not a valid name; direction is not one of the
        three; term and term_schema, or type and type_schema, are both
        given; a property value contains itself.)doc";

// None is also how an omitted variable reads back.
inline constexpr char pattern_variable[] = "The variable name (str), or None.";
// The type=... default is not stored as Ellipsis: an omitted type reads back as None.
inline constexpr char pattern_type[] = "The exact type wanted (a new Variable or Arrow), or None.";
// A copy that shares the parsed pattern, as every TypeSchema copy does.
inline constexpr char pattern_type_schema[] = "A copy of the TypeSchema, or None.";
// Fresh on each access, like the other "new" term properties.
inline constexpr char pattern_term[] = "The exact term wanted (a new BasicTerm or Application), or None.";
// A copy of the TermSchema the pattern holds, or None when none was given.
inline constexpr char pattern_term_schema[] = "A copy of the TermSchema, or None.";
// An empty mapping rather than None when no properties were given, unlike the other pattern
// getters.
inline constexpr char pattern_properties[] =
    "The properties wanted: a read-only mapping of fresh deep copies (empty when none).";
// Always one of the three strings, so an omitted direction reads back as "forward".
inline constexpr char edge_pattern_direction[] = "The direction: \"forward\", \"backward\" or \"any\".";

// The parts are checked in the order listed: type, then term, then properties. A comparison of a
// property value that raises surfaces here as RuntimeError, while edge_pattern_matches lets the
// same exception through unchanged.
inline constexpr char node_pattern_matches[] = R"doc(matches($self, node, context=None, constants=None)
--

Return True when node matches: its type, then its term (a node without a
term fails a term or term_schema), then each wanted property by ==.

Args:
    node: a Node.
    context: a dict from names to types and terms, read and extended by the
        schemas. After a completed match, True or False, the dict holds
        every binding; it is left as it was when the method raises. None
        means an empty context that is not handed back.
    constants: a sequence of Constant objects for the term schema's
        @c(...) parts; None means none.

Raises:
    TypeError: node is not a Node; constants is not a sequence of Constant
        objects.
    RuntimeError: context is not a dict, has a key that is not a str or a
        value that is not a type or term; comparing a property value raised
        (the message names that exception); a constant's func failed.
    ValueError: a context key is not a valid name; a schema's name is bound
        to the wrong kind; a @c(...) part names a constant not given.)doc";

// Because the direction is not looked at, one edge matches a forward, backward and any pattern
// alike; direction matters only inside a path.
inline constexpr char edge_pattern_matches[] = R"doc(matches($self, edge, context=None, constants=None)
--

Return True when edge matches: the type of its term, then its term, then
each wanted property by ==. The direction is not looked at. An exception
raised by comparing a property value passes through unchanged.

Args:
    edge: an Edge.
    context: a dict from names to types and terms, read and extended by the
        schemas. After a completed match, True or False, the dict holds
        every binding; it is left as it was when the method raises. None
        means an empty context that is not handed back.
    constants: a sequence of Constant objects for the term schema's
        @c(...) parts; None means none.

Raises:
    TypeError: edge is not an Edge; constants is not a sequence of Constant
        objects.
    RuntimeError: context is not a dict, has a key that is not a str or a
        value that is not a type or term; a constant's func failed.
    ValueError: a context key is not a valid name; a schema's name is bound
        to the wrong kind; a @c(...) part names a constant not given.)doc";

// Same reasoning as copy_element: a pattern never changes and hands out only copies.
inline constexpr char copy_pattern[] = R"doc(__copy__($self, /)
--

Return the object itself: a pattern never changes, so it is its own copy.)doc";

// Properties are deep-copied on the way in and again on the way out, which is why returning self
// still satisfies deepcopy.
inline constexpr char deepcopy_pattern[] = R"doc(__deepcopy__($self, memo, /)
--

Return the object itself: a pattern never changes and hands out only
copies of its properties, so it is its own deep copy.)doc";

// ---- PathPattern ---------------------------------------------------------------------

inline constexpr char path_pattern[] = R"doc(PathPattern(pattern=None)
--

A path: node patterns joined by edge patterns, parsed from a text or built
up with add_node and add_edge. Edge i joins node i and node i + 1.

The text: a node is (var:TypeSchema:TermSchema {key: value, ...}); a lone
part is the variable, unless it holds -> or * or starts with (, which make
it a type schema. An edge is -[var:TypeSchema:TermSchema {...}]->, where
the arrow head gives the direction: -> forward, <- backward, none any.
Property values are numbers, true, false, null or quoted strings. repr() is
"PathPattern(N nodes, M edges)". copy.copy and copy.deepcopy give a new
path holding copies of the node and edge patterns.

Args:
    pattern: a path text such as "(a:A {k: 1})-[e]->(b)"; None means an
        empty path.

Raises:
    TypeError: pattern is not a str.
    ValueError: the text is not a path, or one of its parts is not valid.)doc";

// A static method, so the header has no $self and starts directly with pattern.
inline constexpr char path_pattern_parse[] = R"doc(parse(pattern)
--

Return a new PathPattern parsed from the text (a static method, the same as
PathPattern(pattern)).

Args:
    pattern: a path text.

Raises:
    TypeError: pattern is not a str.
    ValueError: the text is not a path, or one of its parts is not valid.)doc";

// Both effects happen: self grows and a copy comes back. So p.add_node(a).add_node(b) leaves p
// with one node and the result with two.
inline constexpr char path_pattern_add_node[] = R"doc(add_node($self, pattern)
--

Append a copy of the node pattern to this path, which changes, and return a
new PathPattern copying the whole path.

Args:
    pattern: a NodePattern.

Raises:
    TypeError: pattern is not a NodePattern.)doc";

// Same dual effect as add_node. Edge i joins node i and node i + 1, so a path of n nodes needs n -
// 1 edges, which match checks when run.
inline constexpr char path_pattern_add_edge[] = R"doc(add_edge($self, pattern)
--

Append a copy of the edge pattern to this path, which changes, and return a
new PathPattern copying the whole path.

Args:
    pattern: an EdgePattern.

Raises:
    TypeError: pattern is not an EdgePattern.)doc";

// Each access builds a new list, so appending to it leaves the path unchanged; add_node is the way
// to grow it.
inline constexpr char path_pattern_nodes[] = "A new list of copies of the node patterns, in path order.";
// Like path_pattern_nodes: a new list on each access, so changing it does not change the path.
inline constexpr char path_pattern_edges[] = "A new list of copies of the edge patterns, in path order.";

// Unlike the other pattern classes, a path is not its own copy, because add_node and add_edge
// change it in place.
inline constexpr char path_pattern_copy[] = R"doc(__copy__($self, /)
--

Return a new PathPattern holding copies of this path's node and edge
patterns.)doc";

// The memo goes unused: the node and edge pattern copies already keep private deep copies of their
// properties, so there is nothing deeper to copy.
inline constexpr char path_pattern_deepcopy[] = R"doc(__deepcopy__($self, memo, /)
--

Return a new PathPattern holding copies of this path's node and edge
patterns (their properties are private deep copies already).)doc";

// ---- Query ---------------------------------------------------------------------------

inline constexpr char query[] = R"doc(Query(graph)
--

A query on a graph: a list of operations and the rows its last run left.

A builder (match, where, create, merge, add, put, set, delete, with_,
order_by, limit, skip) appends one operation to the query it is called on
and returns a new Query copying it. Nothing runs until execute(), return_()
or return_count(), which run the whole list again over the rows the last
run left. To branch, build each query from graph.query(): two builders
called on one query both land in it. copy.copy and copy.deepcopy give what
a builder gives, without appending: the same graph, copies of the rows and
operations. While a method runs, a call back into the same query raises
RuntimeError "Already borrowed".

Args:
    graph: the Graph to query.

Raises:
    TypeError: graph is not a Graph.)doc";

// The parameters of match, create and merge, described for each.
#define VANTREL_PATTERN_SIGNATURE(name)                                                              \
  name "($self, pattern=None, node=None, edge=None, start=None, end=None, type=..., type_schema=None, " \
       "term=None, term_schema=None, properties=None)\n--\n\n"

// The macro's pieces join by adjacent string literals: "match" then "($self, pattern=None, ...,
// properties=None)\n--\n\n", then this raw text. "type=..." is valid signature syntax that help()
// shows as Ellipsis.
inline constexpr char query_match[] = VANTREL_PATTERN_SIGNATURE("match") R"doc(Append a MATCH and return a copy of this query.

The first of pattern, node and edge that is given decides what is matched.
An argument that form does not use raises TypeError and appends nothing:
any argument with pattern, "argument '<name>' cannot be given with
'pattern'"; edge, start or end with node, "argument '<name>' cannot be
given with 'node'"; start or end without any of the three, "argument
'<name>' needs 'edge'"; any other part without them, "argument '<name>'
needs 'node' or 'edge'". With no argument at all nothing is appended.

On no rows a match starts from the whole graph; on rows it extends each
row, and a name already bound must match the same element. A path must
have one edge fewer than nodes, or the run raises ValueError. The default
type=... (help() shows Ellipsis) means no type, as None does.

Args:
    pattern: a path text such as "(a:A {k: 1})-[e]->(b)"; nothing else may
        be given with it.
    node: the name to bind each matching node to.
    edge: the name to bind each matching edge to.
    start: with edge, a name for the edge's start node.
    end: with edge, a name for the edge's end node.
    type: the exact type wanted: the node's, or the type of the edge's term.
    type_schema: a TypeSchema that type must match.
    term: the exact term wanted.
    term_schema: a TermSchema the term must match.
    properties: a dict of values that the element's properties must equal.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: pattern, node, edge, start or end is not a str; type_schema
        is not a TypeSchema, term_schema not a TermSchema; properties is not
        a dict with str keys; an argument is given that the chosen form does
        not use ("argument '<name>' cannot be given with 'pattern'", ...).
    ValueError: pattern is not a valid path; a name is not valid; type and
        type_schema, or term and term_schema, are both given.
    RuntimeError: type is not a Variable or Arrow, term not a term; this
        query is running ("Already borrowed").)doc";

// Shares its header with match and merge through the macro, so the three keep one parameter list;
// a parameter added to one needs either all three or a header of its own.
inline constexpr char query_create[] = VANTREL_PATTERN_SIGNATURE("create") R"doc(Append a CREATE and return a copy of this query.

When run, each row gets the new elements, inserted into the graph (which
propagates terms) and bound to their names. A create on a query without
rows seeds one empty row, unless the query holds a match or a where. A node
of a stored type, or an edge of a stored term, fails when run (merge reuses
them); in a path of two or more nodes stored nodes are reused. A node's
term, given or a constant's answer, must be of the node's type: when run,
another raises TypeError "Type mismatch: expected <type>, got <type> (in
new node)" and that node is not stored. The first of pattern, node and edge
that is given decides, and an argument that form does not use raises
TypeError, as for match: "argument '<name>' cannot be given with
'pattern'", "argument '<name>' cannot be given with 'node'", "argument
'<name>' needs 'edge'" or "argument '<name>' needs 'node' or 'edge'". With
no argument at all nothing is appended. The default type=... (help() shows
Ellipsis) means no type, as None does.

Args:
    pattern: a path text, with nothing else given; missing types and terms
        are worked out from the neighbours, again and again until nothing
        more is learned, so a term learned late still reaches the far end
        of the path. An edge needs a term: "[e::f]" with f bound by add(),
        or "[e:A -> B:@c()]" with c a constant of the graph.
    node: the name to bind the new node to.
    edge: the name to bind the new edge to, from the node bound to start to
        the node bound to end.
    start: with edge, the bound name of the start node (required).
    end: with edge, the bound name of the end node (required).
    type: the node's type; without type or type_schema, the term's type.
    type_schema: a TypeSchema generating the node's type in the row's
        context (names bound by add(); other names are type variables).
    term: the element's term (an edge needs term or term_schema).
    term_schema: a TermSchema generating the term in the row's context.
    properties: a dict of the new element's properties.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: pattern, node, edge, start or end is not a str; type_schema
        is not a TypeSchema, term_schema not a TermSchema; properties is not
        a dict with str keys; an argument is given that the chosen form does
        not use ("argument '<name>' cannot be given with 'pattern'", ...);
        when run, a node's term is not of its type ("Type mismatch: ... (in
        new node)").
    ValueError: pattern is not a valid path; a name is not valid; an edge
        lacks start or end; type and type_schema, or term and term_schema,
        are both given.
    RuntimeError: type is not a Variable or Arrow, term not a term; this
        query is running ("Already borrowed").)doc";

// Last user of VANTREL_PATTERN_SIGNATURE, which is #undef'd right after; a further docstring
// wanting that header must come before the #undef.
inline constexpr char query_merge[] = VANTREL_PATTERN_SIGNATURE("merge") R"doc(Append a MERGE and return a copy of this query.

As create, except that a stored node of the type, or a stored edge of the
term, is reused and bound instead of failing. As for create, a new node's
term must be of its type, and an argument that the chosen form does not use
raises TypeError ("argument '<name>' cannot be given with 'pattern'",
"argument '<name>' cannot be given with 'node'", "argument '<name>' needs
'edge'", "argument '<name>' needs 'node' or 'edge'"); with no argument at
all nothing is appended. The default type=... (help() shows Ellipsis) means
no type, as None does.

Args:
    pattern: a path text, as for create, with nothing else given.
    node: the name to bind the node to.
    edge: the name to bind the edge to, from the node bound to start to the
        node bound to end.
    start: with edge, the bound name of the start node (required).
    end: with edge, the bound name of the end node (required).
    type: the node's type; without type or type_schema, the term's type.
    type_schema: a TypeSchema generating the node's type in the row's
        context.
    term: the element's term (an edge needs term or term_schema).
    term_schema: a TermSchema generating the term in the row's context.
    properties: a dict of a new element's properties.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: pattern, node, edge, start or end is not a str; type_schema
        is not a TypeSchema, term_schema not a TermSchema; properties is not
        a dict with str keys; an argument is given that the chosen form does
        not use ("argument '<name>' cannot be given with 'pattern'", ...);
        when run, a node's term is not of its type ("Type mismatch: ... (in
        new node)").
    ValueError: pattern is not a valid path; a name is not valid; an edge
        lacks start or end; type and type_schema, or term and term_schema,
        are both given.
    RuntimeError: type is not a Variable or Arrow, term not a term; this
        query is running ("Already borrowed").)doc";

#undef VANTREL_PATTERN_SIGNATURE

// There is no ValueError when building: the condition is kept as text and compiled only on a run,
// so a malformed condition surfaces from execute(), return_() or return_count() as RuntimeError.
inline constexpr char query_where[] = R"doc(where($self, condition)
--

Append a WHERE, keeping the rows for which condition holds, and return a
copy of this query.

The condition is an expression over the bound elements' properties (n.age,
n["first name"]) with AND, OR, NOT, XOR, =, STARTS WITH, ENDS WITH and
CONTAINS (the README's "WHERE conditions"). It is compiled when run, where
a condition that does not compile, fails on a row or gives no bool raises
RuntimeError "Evaluation Error: ...".

Args:
    condition: the condition text.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: condition is not a str.
    RuntimeError: this query is running ("Already borrowed").)doc";

// The names it binds are read back by return_ under a "$" prefix: add("x", type=A) followed by
// return_("$x") gives one dict per row, mapping "x" to A.
inline constexpr char query_add[] = R"doc(add($self, variable, type=..., term=None)
--

Append an ADD, binding variable to a type or a term in every row's context,
and return a copy of this query.

The binding serves the schemas of later operations and return_("$name").
On no rows it makes one row. Give exactly one of type and term; the
default type=... (help() shows Ellipsis) means no type, as None does. When run, a name a row's context already
binds raises ValueError.

Args:
    variable: the name to bind.
    type: a Variable or Arrow.
    term: a BasicTerm or Application.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: variable is not a str.
    ValueError: variable is not a valid name; neither or both of type and
        term are given.
    RuntimeError: type is not a Variable or Arrow, term not a term; this
        query is running ("Already borrowed").)doc";

// The suffix "(in execute put)" tells this type mismatch apart from the "(in new node)" one that
// create and merge raise, so callers can see which step refused the term.
inline constexpr char query_put[] = R"doc(put($self, variable, term=None, term_schema=None)
--

Append a PUT, giving the node bound to variable a term, and return a copy
of this query.

When run, the row's node and the stored node get the term (the term of a
stored node that had none propagates), and so do the Nodes handed out
earlier that share the row's node's term; a put that fails (KeyError when
the node is no longer stored, RuntimeError when code called back runs it
where the graph's nodes are held) changes none of them. It raises
ValueError when neither term nor term_schema was given or variable is
bound to an edge, NameError when variable is not bound, and TypeError
"Type mismatch: expected <type>, got <type> (in execute put)" when the
term is not of the node's type.

Args:
    variable: the bound name of the node.
    term: the term, a BasicTerm or Application.
    term_schema: a TermSchema generating the term in the row's context.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: variable is not a str, or term_schema not a TermSchema; when
        run, the term is not of the node's type ("Type mismatch: ... (in
        execute put)").
    ValueError: term and term_schema are both given; variable is not a valid
        name.
    RuntimeError: term is not a term; this query is running ("Already
        borrowed").)doc";

// overwrite has no default, so set(n, {...}) without it is rejected by the argument parser. Since
// rows keep the old properties, a set followed by a where on the same property in one run tests
// the old value.
inline constexpr char query_set[] = R"doc(set($self, variable, properties, overwrite)
--

Append a SET, writing properties into the stored element bound to
variable, and return a copy of this query.

The rows keep the properties their elements were bound with: a later where,
order_by or return_ of the same run sees the old ones. When run, an unbound
variable raises NameError.

Args:
    variable: the bound name of the node or edge.
    properties: a dict with str keys, each value deep-copied here.
    overwrite: True to drop the element's other properties first, False to
        keep them.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: variable is not a str; properties is not a dict, or has a key
        that is not a str; overwrite is not a bool.
    ValueError: a property value contains itself.
    RuntimeError: this query is running ("Already borrowed").)doc";

// Worked example: if two rows bind one node, the first row's delete removes it and the second
// row's binding is passed over. Deleting a node that another query removed before this run starts
// raises KeyError instead.
inline constexpr char query_delete[] = R"doc(delete($self, *variables)
--

Append a DELETE, removing the elements bound to the names from the graph
and from the rows (a node goes with every edge at it), and return a
copy of this query.

When run, an unbound name raises NameError. Each element goes once: a
binding of an element that this delete already removed (in an earlier row
or name, or an edge that went with its node) is passed over, while an
element that was gone before the delete ran raises KeyError ("Node not
found: <uid> (node deletion)", "Edge not found: <uid> (edge deletion)").

Args:
    variables: the bound names.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: a name is not a str, or a keyword argument is given.
    RuntimeError: this query is running ("Already borrowed").)doc";

// with and return are Python keywords, hence the trailing underscore in with_ and return_.
inline constexpr char query_with[] = R"doc(with_($self, *variables)
--

Append a WITH, keeping only the named bindings in each row, and return a
copy of this query. When run, an unbound name raises NameError.

Args:
    variables: the names to keep.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: a name is not a str, or a keyword argument is given.
    RuntimeError: this query is running ("Already borrowed").)doc";

// Example over ages 30, 20 and a row without age: ascending gives 20, 30, then the row without
// age; descending gives that row first, then 30, 20. ascending is keyword-only, so it is never
// taken as a key.
inline constexpr char query_order_by[] = R"doc(order_by($self, *variables, ascending=True)
--

Append an ORDER BY and return a copy of this query.

The rows are sorted, stably, by the properties named "name.property", the
first key first. Rows without a value come last (first when descending);
values Python cannot order are compared by their str(). When run, a key
that is not two valid names joined by "." raises ValueError.

Args:
    variables: the keys, each "name.property".
    ascending: True (the default) for smallest first, False for largest
        first; by keyword only.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: a key is not a str; ascending is not a bool; another keyword
        is given.
    RuntimeError: this query is running ("Already borrowed").)doc";

// limit(0) leaves no rows, so a following return_count() gives 0.
inline constexpr char query_limit[] = R"doc(limit($self, count)
--

Append a LIMIT, keeping the first count rows, and return a copy of this
query.

Args:
    count: an int from 0 to 2**64 - 1.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: count is not an int (nor an object with __index__).
    OverflowError: count is negative or too large.
    RuntimeError: this query is running ("Already borrowed").)doc";

// Operations run in the order appended: over rows r1 to r6, skip(2) then limit(3) keeps r3, r4 and
// r5.
inline constexpr char query_skip[] = R"doc(skip($self, count)
--

Append a SKIP, dropping the first count rows, and return a copy of this
query.

Args:
    count: an int from 0 to 2**64 - 1.

Returns:
    A new Query holding this query's rows and operations.

Raises:
    TypeError: count is not an int (nor an object with __index__).
    OverflowError: count is negative or too large.
    RuntimeError: this query is running ("Already borrowed").)doc";

// What a run can raise, shared by the three methods that run the query.
#define VANTREL_RUN_RAISES                                                                       \
  "    ValueError: a create met a stored node or edge, or an unbound or\n"                       \
  "        unresolvable part; an add met a name already bound; a put lacked\n"                   \
  "        its term; an order_by key is not \"name.property\".\n"                                \
  "    NameError: a name to put, set, delete or keep is not bound; a create\n"                   \
  "        names a variable already bound; a term schema's name is unbound.\n"                   \
  "    KeyError: an element to delete or set is no longer in the graph.\n"                       \
  "    TypeError: a term does not fit its node or edge.\n"                                       \
  "    RuntimeError: a where failed (\"Evaluation Error: ...\"); a constant's\n"                 \
  "        func raised; the graph or this query is in use by an operation\n"                     \
  "        that called back (\"lock already held\", \"Already borrowed\").\n"                    \
  "    NotImplementedError: a created path has an edge of direction \"any\".\n"                 \
  "    MemoryError: a where met a property value expanding past 4,194,304\n"                     \
  "        items."

// The raw string ends with "Raises:" and a newline, and VANTREL_RUN_RAISES is joined to it, so its
// four-space-indented entries land under that heading. A rerun meets its own earlier results,
// which is why a load that may run again uses merge.
inline constexpr char query_execute[] = R"doc(execute($self)
--

Run every operation, in order, over this query's rows, and return a new
Query holding the resulting rows and the same operations.

A second run applies the whole list again (a create creates again). The
first error stops the run; what ran before it stays done.

Returns:
    A new Query holding this query's rows and operations.

Raises:
)doc" VANTREL_RUN_RAISES;

// Joins the same macro as execute; it has no "Args:" section because it takes only self.
inline constexpr char query_return_count[] = R"doc(return_count($self)
--

Run the query as execute() does and return the number of rows (an int).

Returns:
    The number of rows.

Raises:
)doc" VANTREL_RUN_RAISES;

// Writes out its Raises list instead of joining VANTREL_RUN_RAISES, since the "$" lookup adds a
// ValueError and plain names add a NameError per row; a change to the macro text must be copied
// here by hand.
inline constexpr char query_return[] = R"doc(return_($self, *variables)
--

Run the query as execute() does and return a list with one dict per row:
a name maps to a new Node or Edge copied from the row; a name that starts
with "$" maps, without the "$", to the type or term that add() bound.

Args:
    variables: the names to return; none gives empty dicts.

Returns:
    A list of dicts, one per row, in row order.

Raises:
    TypeError: a name is not a str, or a keyword argument is given; a term
        does not fit its node or edge.
    NameError: a plain name is not bound in a row; a name to put, set,
        delete or keep is not bound; a create names a variable already
        bound; a term schema's name is unbound.
    ValueError: a "$" name is not bound in a row's context; a create met a
        stored node or edge, or an unbound or unresolvable part; an add met
        a name already bound; a put lacked its term; an order_by key is not
        "name.property".
    KeyError: an element to delete or set is no longer in the graph.
    RuntimeError: a where failed ("Evaluation Error: ..."); a constant's
        func raised; the graph or this query is in use by an operation that
        called back ("lock already held", "Already borrowed").
    NotImplementedError: a created path has an edge of direction "any".
    MemoryError: a where met a property value expanding past 4,194,304
        items.)doc";

#undef VANTREL_RUN_RAISES

// The graph object is shared, not copied, which is why copying a Query succeeds where copying a
// Graph is refused.
inline constexpr char query_copy[] = R"doc(__copy__($self, /)
--

Return what a builder returns, without appending: a new Query on the same
graph (never duplicated) with copies of this query's rows and operations.

Raises:
    RuntimeError: this query is running ("Already borrowed").)doc";

// Identical to copy.copy: the memo is ignored and the graph is still shared.
inline constexpr char query_deepcopy[] = R"doc(__deepcopy__($self, memo, /)
--

The same as copy.copy: a new Query on the same graph (a graph is never
duplicated) with copies of this query's rows and operations.

Raises:
    RuntimeError: this query is running ("Already borrowed").)doc";

}  // namespace vantrel::py::docs
