#!/usr/bin/env escript
%% -*- erlang -*-
%%
%% Helper of bench/make-fixtures.js; not needed to run the benchmark.
%%
%%   escript bench/make-fixtures.escript TERMS_FILE OUT_DIR [CHECK_DIR]
%%
%% TERMS_FILE holds one `{Name, Term}.` form per workload (read with
%% file:consult/1).  For each one this writes OUT_DIR/Name.etf with
%% term_to_binary(Term), default options.
%%
%% If CHECK_DIR is given, CHECK_DIR/Name.etf is the add-on's own encoding
%% of the same value; it must binary_to_term/1 to a term exactly equal
%% (=:=) to Term, so the Erlang side also vouches for the add-on's encoder.

main([TermsFile, OutDir | Check]) ->
    io:format("otp_release=~s erts=~s~n",
              [erlang:system_info(otp_release), erlang:system_info(version)]),
    {ok, Forms} = file:consult(TermsFile),
    Failures = lists:foldl(
        fun({Name, Term}, Acc) when is_atom(Name) ->
                File = atom_to_list(Name) ++ ".etf",
                Bin = term_to_binary(Term),
                ok = file:write_file(filename:join(OutDir, File), Bin),
                io:format("wrote ~s ~b~n", [File, byte_size(Bin)]),
                Acc + check(Check, File, Term)
        end, 0, Forms),
    case Failures of
        0 -> halt(0);
        _ -> halt(1)
    end;
main(_) ->
    io:format(standard_error,
              "usage: make-fixtures.escript TERMS_FILE OUT_DIR [CHECK_DIR]~n", []),
    halt(2).

check([], _File, _Term) ->
    0;
check([Dir], File, Term) ->
    case file:read_file(filename:join(Dir, File)) of
        {ok, Bin} ->
            case catch binary_to_term(Bin) of
                Term ->
                    io:format("checked ~s: add-on encoding =:= term~n", [File]),
                    0;
                Other ->
                    io:format("MISMATCH ~s: add-on encoding gives ~P~n",
                              [File, Other, 12]),
                    1
            end;
        {error, enoent} ->
            0
    end.
