#pragma once
// What the expression parser needs of the SQL statement that owns it: sub-select queries
// and the list of "?" parameters. The statement implements it; a cursor's parser has none.

namespace vellum {

class TDataQuery;
class TExpToken;
class TExpressionParser;

class TParserQueryServices {
public:
    virtual ~TParserQueryServices() = default;

    // A new query of the statement, registered with AddQuery and marked as a sub-select.
    // The statement owns it.
    virtual TDataQuery* AddSubQuery() = 0;
    // Reads the sub-select's SELECT statement from the parser's current token; returns with
    // the first token after it as the current token.
    virtual void ParseSubQuery(TDataQuery* query, TExpressionParser& parser) = 0;
    // Appends a "?" parameter node to the statement's parameter list (numbered in order of
    // appearance). The node belongs to the tree being parsed: when that parse fails the
    // tree is freed, so after a failed parse the list must be cleared, not used.
    virtual void AddParameter(TExpToken* parameter) = 0;
};

}  // namespace vellum
