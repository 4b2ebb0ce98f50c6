#!/usr/bin/env escript
%% Writes the fuzzer's seed corpus: term_to_binary of terms using every tag
%% Erlang writes, under every option set, one file per distinct output, into
%% the folder given as the first argument (test/fuzz/corpus by default).
%%
%%   escript test/fuzz/make-corpus.escript [DIR]

main(Args) ->
    Dir = case Args of [D | _] -> D; [] -> filename:join(filename:dirname(escript:script_name()), "corpus") end,
    ok = filelib:ensure_path(Dir),
    [file:delete(F) || F <- filelib:wildcard(filename:join(Dir, "*.etf"))],
    Written = lists:foldl(
                fun({TermName, Term}, Seen) ->
                        lists:foldl(
                          fun({OptName, Opts}, Seen1) ->
                                  Bin = term_to_binary(Term, Opts),
                                  case sets:is_element(Bin, Seen1) of
                                      true -> Seen1;
                                      false ->
                                          N = sets:size(Seen1),
                                          Name = io_lib:format("~3..0B-~s-~s.etf", [N, TermName, OptName]),
                                          ok = file:write_file(filename:join(Dir, Name), Bin),
                                          sets:add_element(Bin, Seen1)
                                  end
                          end, Seen, options())
                end, sets:new(), terms()),
    io:format("~B seeds in ~s~n", [sets:size(Written), Dir]).

options() ->
    [{"default", []},
     {"minor0", [{minor_version, 0}]},
     {"minor1", [{minor_version, 1}]},
     {"minor2", [{minor_version, 2}]},
     {"deterministic", [deterministic]},
     {"compressed", [compressed]},
     {"compressed1", [{compressed, 1}]},
     {"compressed9", [{compressed, 9}]},
     {"compressed0-minor0", [{compressed, 0}, {minor_version, 0}]},
     {"compressed-deterministic", [compressed, deterministic, {minor_version, 1}]}].

terms() ->
    Port = case erlang:ports() of [P | _] -> P; [] -> open_port({spawn, "true"}, []) end,
    Long = lists:duplicate(300, $x),
    [{"small-int", 7},
     {"int", -123456},
     {"int-max", 2147483647},
     {"small-big", 12345678901234567890},
     {"small-big-neg", -(1 bsl 100)},
     {"large-big", 1 bsl 2100},
     {"float", 3.141592653589793},
     {"float-neg-zero", -0.0},
     {"float-tiny", 5.0e-324},
     {"atom", hello},
     {"atom-bool", true},
     {"atom-nil", nil},
     {"atom-latin1", 'café'},
     {"atom-utf8", 'Ω≈'},
     {"atom-long", list_to_atom(Long -- lists:duplicate(45, $x))},
     {"atom-long-utf8", list_to_atom(lists:duplicate(200, 16#3A9))},
     {"nil", []},
     {"string", "abc"},
     {"string-long", lists:seq(0, 255) ++ lists:seq(0, 255)},
     {"list", [1, 2.5, a, <<"b">>]},
     {"list-improper", [1 | 2]},
     {"list-nested", [[[[]]], [[1]]]},
     {"tuple", {a, 1, "x"}},
     {"tuple-empty", {}},
     {"tuple-large", list_to_tuple(lists:seq(1, 300))},
     {"binary", <<"bytes">>},
     {"binary-utf8", <<"é€😀"/utf8>>},
     {"binary-latin1", <<233, 0, 255>>},
     {"binary-empty", <<>>},
     {"binary-long", list_to_binary(Long)},
     {"bitstring", <<1:3>>},
     {"bitstring-long", <<"abcdef", 5:4>>},
     {"map", #{a => 1, <<"b">> => [2], 3 => {c}}},
     {"map-empty", #{}},
     {"map-large", maps:from_list([{I, I * I} || I <- lists:seq(1, 40)])},
     {"map-keys", maps:from_list([{list_to_binary("key" ++ integer_to_list(I)), I} || I <- lists:seq(1, 20)])},
     {"pid", self()},
     {"port", Port},
     {"ref", make_ref()},
     {"export", fun lists:map/2},
     {"fun", fun(X) -> X + 1 end},
     {"rows", [#{id => I, name => <<"row">>, ok => I rem 2 =:= 0, score => I / 3} || I <- lists:seq(1, 8)]},
     {"mixed", {[self(), make_ref(), Port], #{k => [<<"v">>, 1.0e300, -1]}, "text", 'ok', <<"x">>}},
     {"deep", lists:foldl(fun(_, Acc) -> {Acc} end, leaf, lists:seq(1, 40))},
     {"deep-300", lists:foldl(fun(I, Acc) when I rem 3 =:= 0 -> #{k => Acc};
                                 (I, Acc) when I rem 3 =:= 1 -> [Acc, I];
                                 (_, Acc) -> {Acc, <<"s">>} end, leaf, lists:seq(1, 300))},
     {"wide-numbers", lists:seq(1, 20000) ++ [I / 7 || I <- lists:seq(1, 5000)]},
     {"wide-strings", [<<"s", (integer_to_binary(I))/binary>> || I <- lists:seq(1, 3000)]},
     {"repeated", lists:duplicate(50, <<"hello world">>)}].
