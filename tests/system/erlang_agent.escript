#!/usr/bin/env escript
%% Erlang/OTP's SNMP agent as a sender of notifications, for the trapdec tests:
%%
%%   erlang_agent.escript WORKDIR PORT MIB PASSWORDS...
%%
%% compiles MIB into WORKDIR, configures an agent there whose targets are every version and
%% security level at 127.0.0.1:PORT, and then reads commands from standard input, one a line:
%%
%%   send TARGET NOTIFICATION NAME=VALUE...
%%
%% where VALUE is an Erlang term; it answers each with a line `sent`, and ends at `quit` or at the
%% end of its input. The users of SNMPv3 take the passwords in turn: md5, sha, md5des, md5aes,
%% shades and shaaes sign with the first and encrypt with the second.
-mode(compile).

-define(ENGINE_ID, "erlang edge agent").
-define(TARGETS, [{"v1", v1, v1, "public", noAuthNoPriv},
                  {"v2c", v2c, v2c, "public", noAuthNoPriv},
                  {"noauth", v3, usm, "noauth", noAuthNoPriv},
                  {"md5", v3, usm, "md5", authNoPriv},
                  {"sha", v3, usm, "sha", authNoPriv},
                  {"md5des", v3, usm, "md5des", authPriv},
                  {"md5aes", v3, usm, "md5aes", authPriv},
                  {"shades", v3, usm, "shades", authPriv},
                  {"shaaes", v3, usm, "shaaes", authPriv}]).

main([WorkDir, Port, Mib, AuthPassword, PrivPassword]) ->
    {ok, _} = application:ensure_all_started(crypto),
    ConfDir = filename:join(WorkDir, "conf"),
    DbDir = filename:join(WorkDir, "db"),
    ok = filelib:ensure_dir(filename:join(ConfDir, "x")),
    ok = filelib:ensure_dir(filename:join(DbDir, "x")),
    {ok, Bin} = snmpc:compile(Mib, [{outdir, WorkDir}, {group_check, false}, {warnings, false}]),
    write_config(ConfDir, list_to_integer(Port), AuthPassword, PrivPassword),
    ok = application:load(snmp),
    ok = application:set_env(snmp, agent,
                             [{config, [{dir, ConfDir}, {force_load, true}]},
                              {db_dir, DbDir}, {versions, [v1, v2, v3]},
                              {net_if, [{options, [{bind_to, true}]}]}]),
    ok = application:start(snmp),
    ok = snmpa:load_mibs(snmp_master_agent, [filename:rootname(Bin)]),
    io:format("ready~n"),
    serve();
main(_) ->
    io:format(standard_error, "usage: erlang_agent.escript WORKDIR PORT MIB AUTH PRIV~n", []),
    halt(2).

serve() ->
    case io:get_line("") of
        eof -> ok;
        "quit\n" -> ok;
        Line ->
            ["send", Target, Notification | Values] = string:lexemes(Line, " \n"),
            Varbinds = [varbind(Value) || Value <- Values],
            ok = snmpa:send_notification(snmp_master_agent, list_to_atom(Notification),
                                         no_receiver, Target, Varbinds),
            io:format("sent~n"),
            serve()
    end.

varbind(Text) ->
    [Name, Term] = string:split(Text, "="),
    {ok, Tokens, _} = erl_scan:string(Term ++ "."),
    {ok, Value} = erl_parse:parse_term(Tokens),
    {list_to_atom(Name), Value}.

write_config(Dir, Port, AuthPassword, PrivPassword) ->
    Agent = [{intAgentTransports, [{transportDomainUdpIpv4, {[127, 0, 0, 1], 0}}]},
             {snmpEngineID, ?ENGINE_ID}, {snmpEngineMaxMessageSize, 65535}],
    Standard = [{sysDescr, "edge values"}, {sysObjectID, [1, 3, 6, 1, 4, 1, 32473, 7]},
                {sysContact, ""}, {sysName, "erlang"}, {sysLocation, ""},
                {sysServices, 72}, {snmpEnableAuthenTraps, disabled}],
    Community = [{"public", "public", "public", "", ""}],
    Users = [Name || {_, v3, usm, Name, _} <- ?TARGETS],
    Vacm = [{vacmSecurityToGroup, v1, "public", "senders"},
            {vacmSecurityToGroup, v2c, "public", "senders"}]
        ++ [{vacmSecurityToGroup, usm, User, "senders"} || User <- Users]
        ++ [{vacmAccess, "senders", "", any, noAuthNoPriv, exact, "all", "all", "all"},
            {vacmViewTreeFamily, "all", [1, 3], included, null}],
    Addresses = [{Name, transportDomainUdpIpv4, {[127, 0, 0, 1], Port}, 1500, 3, Name,
                  Name, "", [], 65535} || {Name, _, _, _, _} <- ?TARGETS],
    Params = [{Name, Mp, Model, Security, Level} || {Name, Mp, Model, Security, Level} <- ?TARGETS],
    Notify = [{Name, Name, trap} || {Name, _, _, _, _} <- ?TARGETS],
    Usm = [usm_entry(User, AuthPassword, PrivPassword) || User <- Users],
    Files = [{"agent.conf", Agent}, {"standard.conf", Standard}, {"context.conf", [""]},
             {"community.conf", Community}, {"vacm.conf", Vacm},
             {"target_addr.conf", Addresses}, {"target_params.conf", Params},
             {"notify.conf", Notify}, {"usm.conf", Usm}],
    [ok = file:write_file(filename:join(Dir, File),
                          [io_lib:format("~p.~n", [Entry]) || Entry <- Entries])
     || {File, Entries} <- Files],
    ok.

%% Keys are localised to this agent's engine, which is authoritative for its traps.
usm_entry(User, AuthPassword, PrivPassword) ->
    {AuthProto, Digest} = case lists:prefix("sha", User) of
                              true -> {usmHMACSHAAuthProtocol, sha};
                              false -> {usmHMACMD5AuthProtocol, md5}
                          end,
    {AuthP, AuthKey} = case User of
                           "noauth" -> {usmNoAuthProtocol, ""};
                           _ -> {AuthProto, localized(Digest, AuthPassword)}
                       end,
    {PrivP, PrivKey} = case lists:suffix("des", User) orelse lists:suffix("aes", User) of
                           false -> {usmNoPrivProtocol, ""};
                           true ->
                               Proto = case lists:suffix("des", User) of
                                           true -> usmDESPrivProtocol;
                                           false -> usmAesCfb128Protocol
                                       end,
                               {Proto, lists:sublist(localized(Digest, PrivPassword), 16)}
                       end,
    {?ENGINE_ID, User, User, zeroDotZero, AuthP, "", "", PrivP, "", "", "", AuthKey, PrivKey}.

localized(Digest, Password) ->
    snmp:passwd2localized_key(Digest, Password, ?ENGINE_ID).
